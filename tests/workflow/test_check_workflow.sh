#!/usr/bin/env bash
# scripts/check-workflow passes the real .github/workflows/ci.yml and fails,
# for the right reason, on copies of it with one fault planted each: a schema
# error, a preset that does not exist (literal or through the matrix), a
# Windows-only preset on a Linux runner, a script that is missing or not
# executable, and no validator installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
check=$root/scripts/check-workflow
real=$root/.github/workflows/ci.yml

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bad=0

# plant NAME SED-SCRIPT: a copy of the workflow with the edit made, its path
# printed; fails when the edit changed nothing (the workflow moved on).
plant() {
  mkdir -p "$tmp/$1"
  sed "$2" "$real" >"$tmp/$1/ci.yml"
  if cmp -s "$real" "$tmp/$1/ci.yml"; then
    echo "FAIL: $1: the edit '$2' changed nothing in the workflow" >&2
    return 1
  fi
  echo "$tmp/$1/ci.yml"
}

# expect_fail NAME EXPECTED-MESSAGE COMMAND...: the command fails and says so.
expect_fail() {
  local name=$1 expected=$2
  shift 2
  local out status=0
  out=$("$@" 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    echo "FAIL: $name: check-workflow passed"
    printf '%s\n' "$out" | sed 's/^/    /'
    bad=1
  elif ! grep -qF -- "$expected" <<<"$out"; then
    echo "FAIL: $name: check-workflow failed, but without '$expected':"
    printf '%s\n' "$out" | sed 's/^/    /'
    bad=1
  else
    echo "ok: $name"
  fi
}

if out=$("$check" 2>&1) && out2=$("$check" "$real" 2>&1); then
  echo "ok: the real workflow passes"
else
  echo "FAIL: the real workflow does not pass:"
  printf '%s\n%s\n' "${out:-}" "${out2:-}" | sed 's/^/    /'
  bad=1
fi

schema="does not validate against the workflow schema"

f=$(plant no-runs-on '0,/^    runs-on: ubuntu-latest$/{//d}')
expect_fail "a job without runs-on" "$schema" "$check" "$f"

f=$(plant misspelt-steps 's/^    steps:$/    stpes:/')
expect_fail "a misspelt key (stpes)" "$schema" "$check" "$f"

f=$(plant misspelt-shell '0,/^        shell: msys2 {0}$/s//        shel: msys2 {0}/')
expect_fail "a misspelt step key (shel)" "$schema" "$check" "$f"

f=$(plant matrix-preset 's/^\( *preset: \)mingw64$/\1mingw65/')
expect_fail "a matrix entry naming a preset that does not exist" \
  "no configure preset 'mingw65'" "$check" "$f"

f=$(plant literal-preset 's#^\(        run: \)scripts/test$#\1cmake --preset nosuch \&\& scripts/test#')
expect_fail "cmake --preset with a preset that does not exist" \
  "no configure preset 'nosuch'" "$check" "$f"

# win64 has configure and build presets but no test preset.
f=$(plant test-preset 's#^\(        run: \)scripts/test$#\1ctest --preset win64#')
expect_fail "ctest --preset with a configure preset that has no test preset" \
  "no test preset 'win64'" "$check" "$f"

f=$(plant build-preset 's#^\(        run: \)cmake --build --preset ${{ matrix.preset }}$#\1cmake --build --preset=mingw128#')
expect_fail "cmake --build --preset= with a preset that does not exist" \
  "no build preset 'mingw128'" "$check" "$f"

f=$(plant windows-on-linux 's/^    runs-on: windows-latest$/    runs-on: ubuntu-latest/')
expect_fail "the Windows-only presets on a Linux runner" \
  "the configure preset 'mingw32' is disabled on a Linux runner" "$check" "$f"

f=$(plant missing-script 's#^\(        run: \)scripts/test$#\1scripts/tset#')
expect_fail "a script that does not exist" "scripts/tset does not exist" "$check" "$f"

# A copy of the tree's parts that the check reads, with scripts/test not
# executable.
mkdir -p "$tmp/tree/scripts"
cp "$root/CMakePresets.json" "$tmp/tree/"
cp -p "$check" "$root/scripts/install-deps" "$tmp/tree/scripts/"
cp "$root/scripts/test" "$tmp/tree/scripts/test"
chmod -x "$tmp/tree/scripts/test"
expect_fail "a script that is not executable" "scripts/test is not executable" \
  "$tmp/tree/scripts/check-workflow" "$real"

mkdir -p "$tmp/no-tools"
expect_fail "no validator installed" "run scripts/install-deps" \
  env QH_TOOLS="$tmp/no-tools" "$check" "$real"

exit "$bad"
