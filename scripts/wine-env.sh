# Environment for running the Windows builds under wine; sourced by wine-run.sh and test-windows.sh.
#
# No debugger (a program that crashes under winedbg can end with status 0), no Mono or Gecko
# installers when a prefix is made, no desktop menu entries.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml=;winemenubuilder.exe=d"
# Quiet, except that a DLL that cannot be found or loaded is still reported.
export WINEDEBUG="-all,err+module"
# The programs are console programs: no display.
unset DISPLAY WAYLAND_DISPLAY
