# SPDX-License-Identifier: Apache-2.0
# A stdout callback for the fleet test: at the end of a playbook, prints the
# result of every host for every task as one JSON object,
# {"TASK": {"HOST": RESULT}}, with "failed" set in failed results.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'stdout'
    CALLBACK_NAME = 'fleet_results'

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.results = {}

    def _record(self, result, failed):
        outcome = dict(result._result)
        outcome['failed'] = failed
        self.results.setdefault(result._task.get_name(), {})[result._host.get_name()] = outcome

    def v2_runner_on_ok(self, result):
        self._record(result, False)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, True)

    def v2_runner_on_unreachable(self, result):
        self._record(result, True)

    def v2_playbook_on_stats(self, stats):
        self._display.display(json.dumps(self.results))
