# Sourced: the Wine settings of the build's programs.
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

# Starts the prefix's wineserver and background services with no terminal or
# pipe of the caller's: services that inherit a pipe would hold it open after
# the program that started them has ended.
wine_warm_up() {
  wineserver -p
  wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
}
