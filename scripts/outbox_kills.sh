#!/bin/sh
# Long form of the kill test: the driver SIGKILLed at random moments while 100 stored outbox
# messages are delivered. Usage: scripts/outbox_kills.sh [kills] [build dir]
set -eu
kills=${1:-200}
build=${2:-build}
cmake --build "$build" -j2 --target e2e_crash_tests alarm-bridge
AB_OUTBOX_KILLS=$kills "$build/tests/e2e/e2e_crash_tests" --gtest_filter='OutboxKillTest.*'
