# SPDX-License-Identifier: Apache-2.0
"""What the collection's modules share: running zor_set_custompage, failing
with what it said when it refuses, and its queue names."""

import json

# As CUPS and the tool compare queue names: A to Z alone, whatever the locale.
ASCII_LOWER = str.maketrans('ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')


def same_queue(a, b):
    return a.translate(ASCII_LOWER) == b.translate(ASCII_LOWER)


def run_tool(module, cmd, result=None):
    """Runs the tool: its standard output and error, or the module fails
    with the tool's message. result, when given, gets the run's fields and
    goes with the failure."""
    rc, out, err = module.run_command(cmd)
    fields = dict(cmd=cmd, rc=rc, stdout=out, stderr=err)
    if result is not None:
        result.update(fields)
    if rc != 0:
        module.fail_json(msg=err.strip() or 'zor_set_custompage failed with status %d' % rc,
                         **dict(result or {}, **fields))
    return out, err


def inventory(module, tool):
    """What --show --json tells of every queue and of the kept lengths, and
    the run that told it (cmd, rc, stdout, stderr). A run that fails gives
    a document too, whose error the module fails with."""
    cmd = [tool, '--show', '--json']
    rc, out, err = module.run_command(cmd)
    run = dict(cmd=cmd, rc=rc, stdout=out, stderr=err)
    try:
        found = json.loads(out)
    except ValueError:
        found = None
    if rc != 0 or not isinstance(found, dict):
        error = found.get('error') if isinstance(found, dict) else None
        module.fail_json(msg=error or err.strip() or 'zor_set_custompage failed with status %d' % rc,
                         **run)
    return found, run
