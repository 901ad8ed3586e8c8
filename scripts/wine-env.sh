# Environment for running the Windows builds under wine; sourced by wine-run.sh and test-windows.sh.
#
# No debugger (a program that crashes under winedbg can end with status 0), no Mono or Gecko
# installers when a prefix is made, no desktop menu entries.
# A load order that the caller sets (ctest sets opencl=n,b for the tests that load the OpenCL fault
# fixture beside them) is kept in front.
case ";${WINEDLLOVERRIDES:-};" in
*";winedbg.exe=d;"*) ;;
*) export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winedbg.exe=d;mscoree,mshtml=;winemenubuilder.exe=d" ;;
esac
# Quiet, except that a DLL that cannot be found or loaded is still reported.
export WINEDEBUG="-all,err+module"
# The programs are console programs: no display.
unset DISPLAY WAYLAND_DISPLAY
