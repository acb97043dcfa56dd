#!/usr/bin/env bash
# The workflow check's tests (test_check_workflow.py beside this file), by the
# command its ctest registration names.
exec /usr/bin/python3 "$(dirname "$0")/test_check_workflow.py" "$@"
