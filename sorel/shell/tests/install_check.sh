#!/bin/sh
# Installs the build into a private prefix and checks that Sorel's program
# folder holds the program, its resource library and its help pages, and that
# the program finds its libraries there. Usage: install_check.sh <build dir> <program folder below the prefix>
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
# Staged: some rules go to absolute folders (udev's, /etc/xdg), never the system's.
DESTDIR="$prefix" cmake --install "$1" --prefix /usr > /dev/null
dir="$prefix/usr/$2"
test -x "$dir/Sorel"
test -f "$dir/Sorel.rcc"
test -f "$dir/help/Sorel/index.html"
for page in 675860 6574100 2641940 1331220 1372180 5263380 3993620 3952660 1986580 4608020 7884820; do
  test -f "$dir/help/Sorel/$page.html"
done
if ldd "$dir/Sorel" | grep -q "not found"; then ldd "$dir/Sorel"; exit 1; fi
ldd "$dir/Sorel" | grep libqx_process | grep -q "$dir/"
