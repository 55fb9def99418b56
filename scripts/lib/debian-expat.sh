# Shared by the scripts that build Expat from Debian's source package, with Debian's
# patches applied by dpkg-source. Source it from bash with `set -euo pipefail`; the
# caller defines say and die.

# The expat source versions apt knows, newest first. A mirror may lack the newest
# source (security updates), so the older ones are the fall-backs.
debian_expat_versions() {
  apt-cache showsrc --only-source expat 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -u -r -V
}

# Fetches and unpacks Debian's expat source into the folder $1, reusing an unpacked
# copy of the same version. Sets expat_version, expat_dir (the unpacked source) and
# expat_cmake (the folder with Expat's CMakeLists.txt).
fetch_debian_expat() {
  local src=$1 version upstream versions
  mapfile -t versions < <(debian_expat_versions)
  [[ ${#versions[@]} -gt 0 ]] || die "no expat source package known to apt: run scripts/bootstrap"
  mkdir -p "$src"
  expat_dir="" expat_version=""
  for version in "${versions[@]}"; do
    upstream=${version#*:}
    upstream=${upstream%-*}
    if [[ -f $src/expat-$upstream/.unpacked ]] && [[ $(cat "$src/expat-$upstream/.unpacked") == "$version" ]]; then
      expat_dir="$src/expat-$upstream" expat_version=$version
      break
    fi
    rm -rf "${src:?}/expat-$upstream" "$src"/expat_*
    say "fetching Debian's expat $version source"
    if (cd "$src" && apt-get source -q "expat=$version" >"$src/apt-get-source.log" 2>&1); then
      echo "$version" >"$src/expat-$upstream/.unpacked"
      expat_dir="$src/expat-$upstream" expat_version=$version
      break
    fi
    say "expat $version source not available, trying an older one"
  done
  [[ -n $expat_dir ]] || { cat "$src/apt-get-source.log" >&2; die "could not fetch the expat source package"; }
  expat_cmake="$expat_dir"
  [[ -f $expat_cmake/expat/CMakeLists.txt ]] && expat_cmake="$expat_dir/expat"
  [[ -f $expat_cmake/CMakeLists.txt ]] || die "no CMakeLists.txt in $expat_dir"
}

# Debian's security patches test "#if XML_DTD == 1", as its own (autotools) build
# defines it; Expat's CMake header defines the feature macros empty. $1 is the build folder.
fix_expat_config() {
  local config="$1/expat_config.h"
  sed -i -e 's/^#define XML_DTD$/#define XML_DTD 1/' -e 's/^#define XML_NS$/#define XML_NS 1/' "$config"
  grep -qx '#define XML_DTD 1' "$config" || die "unexpected $config"
}
