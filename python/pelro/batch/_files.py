"""Result files that are whole under their final name, as the tools write theirs.

Each file is written under a temporary name in its own folder (".NAME.partial-HOST-PID-N", made
exclusively, never through a link) and renamed into place when it is complete; a failure removes
the temporary file. A file under its final name is therefore whole, which is what lets a rerun skip
it. A result that is already there is never written again.
"""

import itertools
import os
import socket

_counter = itertools.count()
_PARTIAL = ".partial-"


def partial_prefix(path):
    """The start of the temporary names of `path` (stale ones are removed by `remove_partials`)."""
    folder, name = os.path.split(path)
    return os.path.join(folder, "." + name + _PARTIAL)


def make_folder(folder):
    os.makedirs(folder, exist_ok=True)


def write_whole(path, parts, replace=False):
    """Writes the byte strings `parts` into `path` through a temporary file in its folder.

    Returns False, writing nothing, when `path` exists already, unless `replace` (a table or a
    plot made again): the earlier file then stays as it was until the new one is complete, and
    only a regular file is replaced. OSError names the file.
    """
    if os.path.lexists(path):
        if not replace:
            return False
        if os.path.islink(path) or not os.path.isfile(path):
            raise OSError("cannot write '%s': it is there and no regular file" % path)
    make_folder(os.path.dirname(path))
    temporary = "%s%s-%d-%d" % (partial_prefix(path), socket.gethostname(), os.getpid(),
                                next(_counter))
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0)
    try:
        descriptor = os.open(temporary, flags, 0o666)
    except OSError as error:
        raise OSError(error.errno, "cannot write '%s': %s" % (path, error.strerror)) from None
    try:
        with os.fdopen(descriptor, "wb") as file:
            for part in parts:
                file.write(part)
        if replace:
            os.replace(temporary, path)
        else:
            # Linked, not renamed, so that a result another run finished meanwhile stays.
            try:
                os.link(temporary, path)
            except FileExistsError:
                os.unlink(temporary)
                return False
            except OSError:  # a file system without hard links
                os.rename(temporary, path)
            else:
                os.unlink(temporary)
    except BaseException as error:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if isinstance(error, OSError):
            raise OSError(error.errno, "cannot write '%s': %s" % (path, error.strerror)) from None
        raise
    return True


def is_partial(name):
    """Whether `name` is the temporary name of a result being written."""
    return name.startswith(".") and _PARTIAL in name


def remove_from(folder, unwanted):
    """Removes the files of `folder` whose names `unwanted` returns True for, as far as it can."""
    try:
        entries = os.listdir(folder)
    except OSError:
        return
    for entry in entries:
        if unwanted(entry):
            try:
                os.unlink(os.path.join(folder, entry))
            except OSError:
                pass


def remove_partials(paths):
    """Removes the temporary files an interrupted run left for these results."""
    by_folder = {}
    for path in paths:
        folder, name = os.path.split(path)
        by_folder.setdefault(folder, set()).add(name)
    for folder, names in by_folder.items():
        remove_from(folder, lambda entry: is_partial(entry)
                    and entry[1:entry.index(_PARTIAL)] in names)
