#!/usr/bin/env bash
# scripts/install-deps against stand-ins for dpkg-query, apt-get, sudo and id: it asks apt-get for exactly
# the packages dpkg does not report installed (unknown ones included, for which the real dpkg-query exits
# 1), goes through sudo only when not root, installs nothing when all is there, and says what failed.
# PATH holds only the stand-ins and the few tools the script needs, so nothing real is ever installed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

bin="$work/bin"
mkdir -p "$bin"
for tool in bash env awk grep cat dirname; do ln -s "$(command -v "$tool")" "$bin/$tool"; done

# Packages named in UNKNOWN are unknown to dpkg, in NOT_INSTALLED known but not installed, in
# CONFIG_FILES removed with their configuration kept; every other one is installed.
cat >"$bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
echo "dpkg-query $*" >>"$CALLS"
format='${Package} ${Status}\n'
status=0
for arg in "$@"; do
  case "$arg" in
    -W | --show) continue ;;
    -f=* | --showformat=*) format=${arg#*=}; continue ;;
    -*) echo "dpkg-query stand-in: unexpected option $arg" >&2; exit 2 ;;
  esac
  case " $UNKNOWN " in *" $arg "*)
    echo "dpkg-query: no packages found matching $arg" >&2; status=1; continue ;;
  esac
  state="install ok installed"
  case " $NOT_INSTALLED " in *" $arg "*) state="unknown ok not-installed" ;; esac
  case " $CONFIG_FILES " in *" $arg "*) state="deinstall ok config-files" ;; esac
  line=${format//'${Package}'/$arg}
  line=${line//'${Status}'/$state}
  printf "${line//'%'/%%}"
done
exit "$status"
STAND_IN
cat >"$bin/apt-get" <<'STAND_IN'
#!/usr/bin/env bash
echo "apt-get $*" >>"$CALLS"
[ "$1" = install ] && exit "${APT_INSTALL_STATUS:-0}"
exit 0
STAND_IN
cat >"$bin/sudo" <<'STAND_IN'
#!/usr/bin/env bash
echo "sudo $*" >>"$CALLS"
exec "$@"
STAND_IN
cat >"$bin/id" <<'STAND_IN'
#!/usr/bin/env bash
[ "$1" = -u ] && { echo "$FAKE_UID"; exit 0; }
exit 2
STAND_IN
chmod +x "$bin/dpkg-query" "$bin/apt-get" "$bin/sudo" "$bin/id"

# Runs install-deps with the stand-ins; fills $status, $out (both streams) and $calls.
install_deps() {  # uid unknown not-installed config-files [path]
  : >"$work/calls"
  status=0
  out=$(env -i PATH="${5:-$bin}" CALLS="$work/calls" FAKE_UID="$1" UNKNOWN="$2" NOT_INSTALLED="$3" \
    CONFIG_FILES="$4" APT_INSTALL_STATUS="${APT_INSTALL_STATUS:-0}" "$root/scripts/install-deps" 2>&1) ||
    status=$?
  calls=$(grep -v '^dpkg-query ' "$work/calls")
}

# The packages asked for by the one install call, sorted.
installed_args() {
  grep -E '^(sudo )?apt-get install ' <<<"$calls" | head -1 | tr ' ' '\n' | grep -vE '^(sudo|apt-get|install|-.*)$' |
    sort
}

# A fresh machine: the compilers unknown, Xvfb known but not installed, cmake removed with its config.
missing="clang-format cmake libgtest-dev locales xvfb"
install_deps 1000 "clang-format libgtest-dev locales" "xvfb" "cmake"
[ "$status" -eq 0 ] || fail "fresh machine: exit status $status: $out"
[ "$(installed_args)" = "$(tr ' ' '\n' <<<"$missing")" ] ||
  fail "fresh machine: asked for [$(installed_args | xargs)] instead of [$missing]; calls: $calls"
[ "$(head -1 <<<"$calls")" = "sudo apt-get update -qq" ] || fail "fresh machine: no update through sudo first: $calls"
grep -qE '^sudo apt-get install ' <<<"$calls" || fail "fresh machine: install not through sudo: $calls"
[ "$(grep -c '^sudo apt-get install' <<<"$calls")" -eq 1 ] || fail "fresh machine: not one install call: $calls"
grep -c '^dpkg-query ' "$work/calls" | grep -qx 1 || fail "fresh machine: not one dpkg query"

# As root: the same packages, without sudo.
install_deps 0 "cmake" "" ""
[ "$status" -eq 0 ] || fail "root: exit status $status: $out"
[ "$(installed_args)" = cmake ] || fail "root: asked for [$(installed_args | xargs)]"
grep -q '^sudo' <<<"$calls" && fail "root: went through sudo: $calls"

# Everything installed: no apt-get at all.
install_deps 1000 "" "" ""
[ "$status" -eq 0 ] || fail "all installed: exit status $status: $out"
[ -z "$calls" ] || fail "all installed: still called $calls"

# apt-get fails: a non-zero status and a message naming the step and what is missing.
APT_INSTALL_STATUS=100 install_deps 0 "xvfb" "" ""
[ "$status" -eq 100 ] || fail "failed install: exit status $status"
grep -q 'install-deps: "apt-get install -y -qq --no-install-recommends xvfb" failed with exit status 100' <<<"$out" ||
  fail "failed install: no message naming the step: $out"

# Not root and no sudo: says so, names the packages, installs nothing.
nosudo="$work/nosudo"
mkdir -p "$nosudo"
for tool in "$bin"/*; do [ "$(basename "$tool")" = sudo ] || ln -s "$tool" "$nosudo/"; done
install_deps 1000 "xvfb" "" "" "$nosudo"
[ "$status" -ne 0 ] || fail "no sudo: exit status 0"
grep -q 'not root and no sudo; install: xvfb' <<<"$out" || fail "no sudo: no message: $out"
[ -z "$calls" ] || fail "no sudo: still called $calls"

# A step that fails for another reason (here, dpkg-query missing) is named too.
nodpkg="$work/nodpkg"
mkdir -p "$nodpkg"
for tool in "$bin"/*; do [ "$(basename "$tool")" = dpkg-query ] || ln -s "$tool" "$nodpkg/"; done
install_deps 0 "" "" "" "$nodpkg"
[ "$status" -ne 0 ] || fail "no dpkg-query: exit status 0"
grep -q 'install-deps: dpkg-query failed with exit status 127' <<<"$out" || fail "no dpkg-query: no message: $out"
[ -z "$calls" ] || fail "no dpkg-query: still called $calls"

[ "$failures" -eq 0 ] && echo "install-deps: all cases pass"
[ "$failures" -eq 0 ]
