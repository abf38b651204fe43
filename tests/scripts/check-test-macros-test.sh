#!/usr/bin/env bash
# scripts/check-test-macros refuses every Qt Test check in a GoogleTest file, leaves QTest's input and
# waiting functions alone, and finds none in the project's own tests.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check="$root/scripts/check-test-macros"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

refused=(
  'QVERIFY(x == 1);'
  'QVERIFY2(ok, "why");'
  'QCOMPARE(x, 1);'
  'QCOMPARE_NE(x, 1);'
  'QTRY_COMPARE_WITH_TIMEOUT(x, 1, 100);'
  'QTRY_VERIFY(done);'
  '  QTRY_COMPARE (seen().size(), 3u);'
  'QFAIL("no");'
  'QSKIP("later");'
  'QEXPECT_FAIL("", "known", Continue);'
  'QVERIFY_THROWS_EXCEPTION(std::exception, f());'
)
allowed=(
  'QTest::keyClick(&widget, Qt::Key_Escape);'
  'QTest::mouseClick(&widget, Qt::LeftButton);'
  'QTest::qWait(50);'
  'ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));'
  '// A QVERIFY only returns from the body.'
  'EXPECT_TRUE(MYQVERIFY(x));'
)
for line in "${refused[@]}"; do
  printf '#include <gtest/gtest.h>\nTEST(A, B) {\n  %s\n}\n' "$line" >"$work/Refused.cpp"
  out=$("$check" "$work/Refused.cpp" 2>&1) && fail "accepted: $line"
  grep -q 'Refused.cpp:3:' <<<"$out" || fail "did not name the file and line for: $line ($out)"
done
for line in "${allowed[@]}"; do
  printf '#include <gtest/gtest.h>\nTEST(A, B) {\n  %s\n}\n' "$line" >"$work/Allowed.cpp"
  out=$("$check" "$work/Allowed.cpp" 2>&1) || fail "refused: $line ($out)"
done
out=$("$check" 2>&1) || fail "the project's own tests hold Qt Test checks: $out"

[ "$failures" -eq 0 ] && echo "check-test-macros: all cases pass"
[ "$failures" -eq 0 ]
