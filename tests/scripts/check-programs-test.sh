#!/usr/bin/env bash
# scripts/check-programs finds the programs that C++ sources and shell scripts start, accepts those that a
# package of scripts/install-deps brings (directly, through an alternative or a virtual package, or from
# the base system), refuses the rest, and finds nothing missing in the project itself. A stand-in
# dpkg-query answers for a small package database of its own.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check="$root/scripts/check-programs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

bin="$work/bin"
mkdir -p "$bin"
for program in via-alternative via-virtual base-tool stray-tool unowned-tool; do
  printf '#!/bin/sh\n' >"$bin/$program"
  chmod +x "$bin/$program"
done
# cmake is one of install-deps' packages: it reaches libbar through an alternative and provider-pkg
# through the virtual package virt-x; base-pkg is required by Debian; stray-pkg nobody depends on.
cat >"$bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
t=$'\t'
if [ "$1" = -W ]; then
  echo "cmake${t}no${t}optional${t}${t}libfoo (>= 1) | libbar, virt-x${t}${t}install ok installed"
  echo "libbar${t}no${t}optional${t}${t}${t}${t}install ok installed"
  echo "provider-pkg${t}no${t}optional${t}${t}${t}virt-x (= 1)${t}install ok installed"
  echo "base-pkg${t}no${t}required${t}${t}${t}${t}install ok installed"
  echo "stray-pkg${t}no${t}optional${t}${t}${t}${t}install ok installed"
  exit 0
fi
shift
status=1
for path in "$@"; do
  case "${path##*/}" in
    via-alternative) echo "libbar:amd64: $path" ;;
    via-virtual) echo "provider-pkg: $path" ;;
    base-tool) echo "base-pkg: $path" ;;
    stray-tool) echo "stray-pkg: $path" ;;
    *) continue ;;
  esac
  status=0
done
exit $status
STAND_IN
chmod +x "$bin/dpkg-query"

# Sources that start programs, and what the check must say of them (nothing when it accepts them).
cpp() { printf '#include <QProcess>\nvoid f(QProcess& p) {\n  %s\n}\n' "$1" >"$work/Case.cpp"; }
script() { printf '#!/usr/bin/env bash\nset -eu\n%s\n' "$1" >"$work/case.sh"; }
cases=(
  'cpp ~~ p.start(QStringLiteral("via-alternative"), {}); ~~ '
  'cpp ~~ p.start(QStringLiteral("via-virtual"), {}); ~~ '
  'cpp ~~ QProcess::execute(QStringLiteral("base-tool"), {}); ~~ '
  'cpp ~~ p.start(QStringLiteral("stray-tool"), {}); ~~ "stray-tool" from stray-pkg, which scripts/install-deps neither installs nor pulls in'
  'cpp ~~ p.setProgram(QStringLiteral("unowned-tool")); ~~ "unowned-tool"'
  'cpp ~~ x.run(QStringLiteral("glimmora-no-such-tool"),\n        {}); ~~ "glimmora-no-such-tool", which is not installed'
  'sh ~~ via-alternative --flag "a; b" | base-tool ~~ '
  'sh ~~ out=$(via-virtual "$(base-tool)") ~~ '
  'sh ~~ if stray-tool -q; then :; fi ~~ "stray-tool"'
  'sh ~~ timeout 5 glimmora-no-such-tool ~~ "glimmora-no-such-tool", which is not installed'
  'sh ~~ x=1 sudo -E glimmora-no-such-tool ~~ "glimmora-no-such-tool", which is not installed'
  'sh ~~ echo "$(glimmora-no-such-tool)" ~~ "glimmora-no-such-tool", which is not installed'
)
for row in "${cases[@]}"; do
  kind=${row%% ~~ *}
  rest=${row#* ~~ }
  source=${rest%% ~~ *}
  expected=${rest#* ~~ }
  source=${source//\\n/$'\n'}
  if [ "$kind" = cpp ]; then cpp "$source"; file="$work/Case.cpp"; else script "$source"; file="$work/case.sh"; fi
  out=$(PATH="$bin:$PATH" "$check" "$file" 2>&1)
  status=$?
  if [ -z "$expected" ]; then
    [ $status -eq 0 ] || fail "refused: $source ($out)"
  else
    [ $status -ne 0 ] || fail "accepted: $source"
    grep -qF -- "$expected" <<<"$out" || fail "did not say '$expected' for: $source ($out)"
  fi
done

# What is data, a built-in or a mode, not a program: nothing is found.
cpp 'dead.run("overflow", SIGSEGV); p.start(program, {}); // start("not-this")'
printf '%s\n' '#!/bin/sh' 'for tool in a b; do echo "$tool; x"; done' 'local path=1' 'unset DISPLAY' \
  'f() { :; }' 'f "$x"' 'case "$1" in' '  yes) echo ok ;;' 'esac' ': $((i + 1))' \
  "cat >\"\$dir/stand-in\" <<'EOF'" 'glimmora-no-such-tool' 'EOF' 'stand-in --now' \
  "awk '{ print \$1 }' </dev/null | sort" >"$work/data.sh"
listed=$(PATH="$bin:$PATH" "$check" --list "$work/Case.cpp" "$work/data.sh" 2>&1)
[ "$listed" = "$(printf 'awk\t%s\ncat\t%s\nsort\t%s' "$work/data.sh" "$work/data.sh" "$work/data.sh")" ] ||
  fail "found what is not a started program: $listed"

# The project itself: every program its code, tests, benchmarks and scripts start is installed.
out=$("$check" 2>&1) || fail "the project starts programs that scripts/install-deps does not install: $out"

[ "$failures" -eq 0 ] && echo "check-programs: all cases pass"
[ "$failures" -eq 0 ]
