#!/usr/bin/env bash
# The signing test's parts (test_signing.py beside this file), by the command
# their ctest registrations name:
#   tests/signing/signing_test.sh setup|signed|refused|unsigned|runs|untrusted
exec /usr/bin/python3 "$(dirname "$0")/test_signing.py" "$@"
