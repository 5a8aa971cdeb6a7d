"""What the Python tests share: every check that fails is kept, with what
was found, and all are reported at the end, so that one run shows every
fault, not only the first.

    sys.path.insert(0, TESTSUPPORT)  # this folder
    from script_checks import check, report
    ...
    sys.exit(report())   # 0 when every check held, 1 otherwise
"""
failures = []


def check(condition, what, longest=2000):
    """Keeps `what` (cut at `longest` characters) when `condition` fails."""
    if not condition:
        failures.append(what[:longest])


def report():
    """Prints the failures kept; the exit status they make."""
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0
