# Sourced: the Wine settings of the build's programs.
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

# Starts the prefix's wineserver and background services with no terminal or
# pipe of the caller's: services that inherit a pipe would hold it open after
# the program that started them has ended. Wine ends its services when the
# last program ends and restarts them with the next one, so one program
# stays until the wineserver goes: a command shell that waits on a pipe
# which never gets input.
wine_warm_up() {
  wineserver -p 2>/dev/null || true  # one may run already
  local hold
  hold=$(mktemp -u /tmp/kesto-wine-hold.XXXXXX)
  mkfifo "$hold"
  # This shell keeps the pipe's writing end open, and with it the shell's
  # wait for input.
  exec 9<>"$hold"
  wine cmd.exe <"$hold" >/dev/null 2>&1 &
  wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
  rm -f "$hold"
}
