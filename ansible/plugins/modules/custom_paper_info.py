#!/usr/bin/python
# SPDX-License-Identifier: Apache-2.0
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: custom_paper_info
short_description: List the CUPS queues of a host whose PPD has a custom paper size
version_added: "1.2.0"
description:
  - Lists every PPD in C(/etc/cups/ppd) with what C(zor_set_custompage --show --json) tells of it,
    the model, the custom paper size now, the longest length and the kept length, and, for a
    queue the tool would not set, why.
  - Lists the kept lengths too, those of queues without a PPD among them.
  - When the list of kept lengths cannot be read, warns with the tool's reason, and returns
    C(kept) and each C(kept_length_mm) as null.
  - When the PPDs cannot be listed, fails with the tool's reason, which its JSON document gives.
  - Changes nothing.
requirements:
  - zor_set_custompage 1.3.0 or later on the host's PATH (or in an sbin directory).
  - Rights to read the PPDs (root, or a member of group lp).
options: {}
author:
  - zor_set_custompage maintainers (@zor-receipt)
notes:
  - Supports check mode; it changes nothing in either mode.
seealso:
  - module: zor.receipt.custom_paper
'''

EXAMPLES = r'''
- name: Read each till's receipt queues
  zor.receipt.custom_paper_info:
  register: receipt

- name: Set every queue the tool supports to 120 mm
  zor.receipt.custom_paper:
    queue: "{{ item.queue }}"
    length: 120
  loop: "{{ receipt.queues | selectattr('supported') }}"
  loop_control:
    label: "{{ item.queue }}"
'''

RETURN = r'''
queues:
  description: Every PPD of C(/etc/cups/ppd), by queue name.
  returned: always
  type: list
  elements: dict
  contains:
    queue:
      description: The queue, the PPD's name without C(.ppd).
      type: str
      sample: Receipt
    ppd:
      description: The PPD's path.
      type: str
      sample: /etc/cups/ppd/Receipt.ppd
    model:
      description: The PPD's C(*ModelName), when it has one.
      type: str
      sample: VQ-K20 (80mm)
    supported:
      description:
        - Whether the tool sets this queue's length.
        - Null when its PPD could not be read (an I/O error, a PPD too large to read), so that
          whether the tool would set it is unknown; C(problem) says why.
      type: bool
      sample: true
    problem:
      description: Why the tool would not set it (its own message); null when it would.
      type: str
      sample: This ModelName(VQ-K99) is not supported
    size:
      description: The custom paper size as the PPD names it.
      type: str
      sample: 72mm * 120mm
    width_mm:
      description: The paper's width in millimetres.
      type: int
      sample: 72
    length_mm:
      description: The paper's length in millimetres now.
      type: int
      sample: 120
    width_points:
      description: The paper's width in points.
      type: int
      sample: 204
    length_points:
      description: The paper's length in points.
      type: int
      sample: 340
    longest_length_mm:
      description: The longest length the printer accepts.
      type: int
      sample: 300
    kept_length_mm:
      description:
        - The length kept for the queue, set again when CUPS replaces its PPD; null if none.
        - Null too when the list cannot be read; see C(kept_error).
      type: int
      sample: 120
    kept_problem:
      description:
        - Why the kept length would not be set on this PPD (the tool's own message), for example
          when it is longer than a re-created queue's model allows; null when it would, or when
          no length is kept.
      type: str
      sample: 'Paper length error (0 < height_value <= 300)'
      version_added: 1.4.0
kept:
  description:
    - Every kept length, one a queue, those of queues without a PPD among them.
    - Null when the list cannot be read; see C(kept_error).
  returned: always
  type: list
  elements: dict
  contains:
    queue:
      description: The queue.
      type: str
      sample: Receipt
    length_mm:
      description: The kept length in millimetres.
      type: int
      sample: 120
kept_error:
  description: Why the list of kept lengths could not be read, as the tool says it; null when it was.
  returned: always
  type: str
  sample: "/var/lib/zor-set-custompage/kept-lengths: not a regular file"
cmd:
  description: The command run.
  returned: always
  type: list
  elements: str
  sample: [/usr/sbin/zor_set_custompage, --show, --json]
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zor.receipt.plugins.module_utils.zor_set_custompage import inventory


def main():
    module = AnsibleModule(argument_spec={}, supports_check_mode=True)
    tool = module.get_bin_path('zor_set_custompage', required=True)
    found, run = inventory(module, tool)
    kept_error = found['kept_error']
    if kept_error:
        module.warn('The kept lengths could not be read: %s' % kept_error)
    module.exit_json(changed=False, queues=found['queues'],
                     kept=None if kept_error else found['kept'], kept_error=kept_error, cmd=run['cmd'])


if __name__ == '__main__':
    main()
