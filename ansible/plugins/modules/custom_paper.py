#!/usr/bin/python
# SPDX-License-Identifier: Apache-2.0
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: custom_paper
short_description: Set the custom paper length of a receipt printer's CUPS queue
version_added: "1.1.0"
description:
  - Sets the length of the custom paper size C(SELECTPAPERXXMM) in the PPD of one CUPS queue,
    C(/etc/cups/ppd/QUEUE.ppd), with the C(zor_set_custompage) tool found on the host, and keeps
    it, so that the tool sets it again when CUPS replaces the PPD.
  - With C(state=absent), the queue's length is no longer kept; the PPD is left as it is.
  - The tool checks the length against the printer's limit and the model against the models it
    supports, replaces the PPD atomically and durably, and tells a running scheduler.
  - Reports a change only when the PPD's size texts change. A run that changes nothing writes
    nothing, but still tells the scheduler, so that running it again brings the size list that
    clients see up to date after a warning.
  - Check mode runs C(zor_set_custompage --dry-run) and writes nothing; diff mode returns the
    change as a unified diff of the PPD.
requirements:
  - zor_set_custompage 1.3.0 or later on the host's PATH (or in an sbin directory).
  - Root on the host, as for any change to C(/etc/cups/ppd).
options:
  queue:
    description:
      - The CUPS queue, the name of its PPD in C(/etc/cups/ppd) without C(.ppd).
      - As CUPS, the tool takes the name without regard to the case of the letters A to Z when no
        PPD has it exactly; a kept length is found the same way.
    type: str
    required: true
  length:
    description:
      - The paper length in millimetres, from 1 to the printer's limit.
      - Required when C(state=present).
    type: int
  state:
    description:
      - C(present) sets the length and keeps it.
      - C(absent) forgets the kept length (C(zor_set_custompage --forget)) and leaves the PPD; it
        reports a change only when a length was kept, and fails when the list of kept lengths
        cannot be read.
    type: str
    choices: [present, absent]
    default: present
    version_added: 1.2.0
author:
  - zor_set_custompage maintainers (@zor-receipt)
notes:
  - Supports check mode and diff mode.
  - A refusal (an unsupported model, a length over the limit, a missing queue) fails the host
    with the tool's message and exit status.
'''

EXAMPLES = r'''
- name: Set receipts to 120 mm on every till
  zor.receipt.custom_paper:
    queue: Receipt
    length: 120

- name: Keep the driver's length from now on
  zor.receipt.custom_paper:
    queue: Receipt
    state: absent

- name: Set receipts to 120 mm, as before

  zor.receipt.custom_paper:
    queue: Receipt
    length: 120

- name: See what 150 mm would change, without changing it
  zor.receipt.custom_paper:
    queue: Receipt
    length: 150
  check_mode: true
  diff: true
'''

RETURN = r'''
diff:
  description: The change to the PPD as a unified diff, in diff mode; empty when nothing changes.
  returned: changed and diff mode
  type: dict
  contains:
    prepared:
      description: The unified diff, as C(zor_set_custompage --dry-run) prints it.
      type: str
      sample: "--- /etc/cups/ppd/Receipt.ppd\n+++ /etc/cups/ppd/Receipt.ppd\n@@ -31,7 +31,7 @@ ..."
kept_length:
  description: The length that was kept, in millimetres, with C(state=absent); null when none was.
  returned: state is absent
  type: int
  sample: 120
cmd:
  description: The last command run; in check mode the dry run, else the run that set the length.
  returned: always
  type: list
  elements: str
  sample: [/usr/sbin/zor_set_custompage, --, Receipt, "120"]
stdout:
  description: What the tool printed on standard output.
  returned: always
  type: str
  sample: Custom paper setting completion
stderr:
  description: What the tool printed on standard error (a warning about the scheduler, say).
  returned: always
  type: str
  sample: ""
rc:
  description: The tool's exit status; 255 for a refusal.
  returned: always
  type: int
  sample: 0
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zor.receipt.plugins.module_utils.zor_set_custompage import (
    inventory, run_tool, same_queue)


def kept_length(module, tool, queue):
    """The length kept for the queue, found as the tool finds it, or None."""
    found_inventory, run = inventory(module, tool)
    if found_inventory['kept_error']:
        module.fail_json(msg='The kept lengths could not be read: %s' % found_inventory['kept_error'],
                         **run)
    found = [entry for entry in found_inventory['kept'] if same_queue(entry['queue'], queue)]
    return found[-1]['length_mm'] if found else None


def forget(module, tool):
    queue = module.params['queue']
    kept = kept_length(module, tool, queue)
    result = dict(changed=kept is not None, kept_length=kept, cmd=[], rc=0, stdout='', stderr='')
    if kept is None or module.check_mode:
        module.exit_json(**result)
    out, _ = run_tool(module, [tool, '--forget', '--', queue], result)
    # The tool's own word on whether it forgot one.
    result['changed'] = 'kept length of' in out
    if not result['changed']:
        result['kept_length'] = None
    module.exit_json(**result)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            queue=dict(type='str', required=True),
            length=dict(type='int'),
            state=dict(type='str', choices=['present', 'absent'], default='present'),
        ),
        required_if=[('state', 'present', ['length'])],
        supports_check_mode=True,
    )
    tool = module.get_bin_path('zor_set_custompage', required=True)
    if module.params['state'] == 'absent':
        forget(module, tool)
    # "--" keeps a queue or length that starts with "-" an operand.
    operands = ['--', module.params['queue'], str(module.params['length'])]

    # The dry run checks everything and shows what would change.
    dry_cmd = [tool, '--dry-run'] + operands
    diff, err = run_tool(module, dry_cmd)
    result = dict(changed=bool(diff), cmd=dry_cmd, rc=0, stdout='', stderr=err)
    if module._diff and diff:
        result['diff'] = dict(prepared=diff)
    if module.check_mode:
        module.exit_json(**result)

    # Run even when nothing changes: the tool then writes nothing, and tells
    # the scheduler again.
    out, err = run_tool(module, [tool] + operands, result)
    for line in err.splitlines():
        module.warn(line)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
