"""pelro-batch: the command line of pelro.batch.process and pelro.batch.study.

Exit status: 0 every recording or setting done, 1 one or more failed (each told on the error
output), 2 a bad command line.
"""

import argparse
import re
import sys

import pelro

from . import _process
from . import _study


def _size(text):
    match = re.fullmatch(r"(\d+)x(\d+)", text)
    if not match or int(match.group(1)) < 1 or int(match.group(2)) < 1:
        raise argparse.ArgumentTypeError("a frame size is WIDTHxHEIGHT, like 640x480, not %r"
                                         % text)
    return int(match.group(1)), int(match.group(2))


def _grid_entry(text):
    match = re.fullmatch(r"([A-Za-z_]\w*)=(-?\d+(?:,-?\d+)*)", text)
    if not match:
        raise argparse.ArgumentTypeError("a grid entry is KEY=VALUE,VALUE,..., like"
                                         " ShadowRegsDqKr=1,2,4, not %r" % text)
    return match.group(1), [int(value) for value in match.group(2).split(",")]


def _level(text):
    if not text.isdigit():
        raise argparse.ArgumentTypeError("--png-compression needs a whole number, not %r" % text)
    return int(text)


def _workers(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError("--workers needs a whole number from 1, not %r" % text)
    return int(text)


def _parser():
    parser = argparse.ArgumentParser(
        prog="pelro-batch",
        description="Many recordings through the pelro pipeline, and DQ parameter studies, on a"
                    " Dask cluster (a local one unless --scheduler names one).")
    parser.add_argument("--version", action="version", version="pelro-batch " + pelro.__version__)
    commands = parser.add_subparsers(dest="command", required=True, metavar="process|study")

    def common(command):
        command.add_argument("recordings", nargs="+", metavar="RECORDING")
        command.add_argument("--side-files", nargs="+", required=True, metavar="FOLDER",
                             help="the side-file folder of all recordings, or one per recording")
        command.add_argument("-t", "--target", default="z-dq",
                             help="column, range, z, range-dq or z-dq (default z-dq)")
        command.add_argument("-s", "--size", type=_size, default=(640, 480), metavar="WxH",
                             help="frame size (default 640x480)")
        command.add_argument("--unit", type=float, default=0.1, metavar="MM",
                             help="millimetres per depth count (default 0.1)")
        command.add_argument("--scheduler", metavar="ADDRESS",
                             help="a running Dask scheduler, like tcp://host:8786")
        command.add_argument("--workers", type=_workers, metavar="N",
                             help="worker processes of the local cluster (default: one per usable"
                                  " core)")
        command.add_argument("-q", "--quiet", action="store_true",
                             help="no progress bar and no summary")

    process = commands.add_parser(
        "process", help="write the results of recordings, as pelro-transform does",
        description="Writes the results of every RECORDING (a raw file or a folder of *.raw"
                    " files) into --out, byte for byte those of pelro-transform; results already"
                    " there are kept, so a stopped run is finished by running it again.")
    common(process)
    process.add_argument("-o", "--out", required=True, metavar="FOLDER")
    process.add_argument("--format", choices=["raw", "png", "none"], default="raw",
                         help="result frames (default raw; none: clouds only)")
    process.add_argument("--cloud", choices=["ply", "pcd"], help="point clouds beside them")
    process.add_argument("--png-compression", type=_level, metavar="LEVEL",
                         help="zlib level of PNG results, as pelro-transform's --png-compression"
                              " takes it (default: the tool's)")
    process.add_argument("--source", default="raw", help="raw, decoded or range (default raw)")
    process.add_argument("--allow-empty", action="store_true",
                         help="accept result frames without a valid pixel")
    process.add_argument("--chunk-frames", type=_workers, metavar="N",
                         help="frames per task (default: several tasks per worker)")

    study = commands.add_parser(
        "study", help="compare DQ settings on recordings with known truth",
        description="Filters every RECORDING with every setting of the --grid and compares it"
                    " with its --truth as pelro-transform --compare does.")
    common(study)
    study.add_argument("--truth", nargs="+", required=True, metavar="TRUTH",
                       help="the true depth words of each recording, in order")
    study.add_argument("--grid", type=_grid_entry, action="append", required=True,
                       metavar="KEY=V1,V2", help="a DQ key and its values (repeat for more keys)")
    study.add_argument("--score", choices=_study.SCORES, default="rms_mm",
                       help="what the best setting has least of (default rms_mm)")
    study.add_argument("--table", metavar="CSV", help="write the table as CSV")
    study.add_argument("--plot", metavar="PNG", help="write the error plot as PNG")
    study.add_argument("--best", metavar="DQ_PARAMS", help="write the best setting as a"
                       " DQ_params.txt")
    return parser


def _side_files(arguments):
    folders = arguments.side_files
    return folders[0] if len(folders) == 1 else folders


def _run_process(arguments):
    width, height = arguments.size
    summaries = _process.process(
        arguments.recordings, _side_files(arguments), arguments.target, arguments.out, width,
        height, scheduler=arguments.scheduler, workers=arguments.workers,
        format=None if arguments.format == "none" else arguments.format,
        cloud=arguments.cloud, source=arguments.source, unit_mm=arguments.unit,
        allow_empty=arguments.allow_empty, chunk_frames=arguments.chunk_frames,
        png_compression=arguments.png_compression, quiet=arguments.quiet)
    failed = 0
    for summary in summaries:
        if summary.error is not None:
            failed += 1
            print("pelro-batch: %s: %s" % (summary.recording, summary.error), file=sys.stderr)
        elif not arguments.quiet:
            print("%s: %d frames, %d skipped as done, %d valid pixels, %d saturated; %d result"
                  " files" % (summary.recording, summary.frames, summary.skipped,
                              summary.valid_pixels, summary.saturated_pixels,
                              len(summary.results)))
    return 1 if failed else 0


def _run_study(arguments):
    width, height = arguments.size
    grid = dict(arguments.grid)
    result = _study.study(arguments.recordings, arguments.truth, _side_files(arguments), grid,
                          arguments.target, width, height, scheduler=arguments.scheduler,
                          workers=arguments.workers, score=arguments.score,
                          unit_mm=arguments.unit, quiet=arguments.quiet)
    if arguments.table:
        result.to_csv(arguments.table)
    if arguments.plot:
        result.plot(arguments.plot)
    if arguments.best and result.best is not None:
        result.write_dq_params(arguments.best)
    failed = [row for row in result.pooled() if row["error"]]
    for row in failed:
        print("pelro-batch: setting %s: %s" % (row["setting"], row["error"]), file=sys.stderr)
    if not arguments.quiet:
        shown = ["rms_mm", "worst_mm", "mean_mm", "kept_percent"]
        print("%-40s %s" % ("setting (all recordings)", " ".join("%12s" % c for c in shown)))
        for row in result.pooled():
            if not row["error"]:
                print("%-40s %s" % (row["setting"][:40], " ".join(
                    "%12.2f" % row[column] for column in shown)))
        if result.best is not None:
            own = ("%.2f mm with the side files' own" % result.baseline[arguments.score]
                   if result.baseline["error"] == "" else "the side files' own refused")
            print("best: %s (%s %.2f mm against %s)" % (
                result.best["setting"], arguments.score, result.best[arguments.score], own))
    if arguments.best and result.best is None:
        print("pelro-batch: no setting ran without an error: no %s written" % arguments.best,
              file=sys.stderr)
        return 1
    return 1 if failed else 0


def main(argv=None):
    arguments = _parser().parse_args(argv)
    try:
        if arguments.command == "process":
            return _run_process(arguments)
        return _run_study(arguments)
    except (ValueError, OSError) as error:
        print("pelro-batch: %s" % error, file=sys.stderr)
        return 1
