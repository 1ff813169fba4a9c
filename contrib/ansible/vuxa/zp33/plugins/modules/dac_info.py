#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: VUXA ZP-33 System Updater developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: dac_info
short_description: Facts of the VUXA ZP-33 DACs of a machine
version_added: "1.0.5"
description:
  - Reads the driver version, every connected VUXA ZP-33 DAC and the shipped system file
    with C(vuxa-zp33ctl info --json), the same readout the updater window shows.
  - For each DAC it tells whether the system file carries newer firmware, what stands in
    the way of an update now, and the state of its last update (C(confirmed), C(pending)
    until the DAC has been plugged in again, C(not-taken), C(interrupted)), with its latest
    runs from the update journal of the user the task runs as, newest first, so that a
    fleet's history comes back in one ad hoc call.
  - Reading a DAC that answers its version settles what the journal left open about it
    (as C(vuxa-zp33ctl info) does); nothing else changes, and the task is never C(changed).
    Runs in check mode as it does otherwise.
options:
  runs:
    description:
      - How many of each DAC's latest runs to return (0 for none).
    type: int
    default: 10
notes:
  - The DAC is reached through the driver service of the user the task runs as; use
    C(become_user) for the user whose session serves the DAC.
extends_documentation_fragment:
  - vuxa.zp33.zp33ctl
author:
  - VUXA ZP-33 System Updater developers
seealso:
  - module: vuxa.zp33.dac_update
"""

EXAMPLES = r"""
- name: Read the DACs of each machine
  vuxa.zp33.dac_info:
  register: zp33

- name: Name the DACs that the shipped system file would update
  ansible.builtin.debug:
    msg: "{{ zp33.dacs | selectattr('update_available') | map(attribute='serial') | list }}"
"""

RETURN = r"""
service_reachable:
  description: Whether the driver service answered.
  returned: always
  type: bool
  sample: true
driver_version:
  description: The driver version as the window shows it, C(-.-.-) when unknown.
  returned: always
  type: str
  sample: "1.2.0"
system_file:
  description: The shipped system file.
  returned: always
  type: dict
  contains:
    path:
      description: Where the file is.
      type: str
      sample: /usr/share/vuxa-zp33-updater/Resources/VUXA_ZP33_SYSTEM_1_0_5.vsb
    version:
      description: The firmware version the file carries.
      type: str
      sample: "1.0.5"
    exists:
      description: Whether the file is there.
      type: bool
      sample: true
dacs:
  description:
    - One entry per connected DAC, in the order the driver found them, with the members
      that C(vuxa-zp33ctl info --json) gives (see its manual page), among them the ones below.
  returned: always
  type: list
  elements: dict
  contains:
    serial:
      description: The DAC's USB serial number.
      type: str
      sample: ZP33-000123
    firmware_version:
      description: The firmware version, C(-.-.-) when the DAC names none.
      type: str
      sample: "1.0.4"
    state:
      description: The streaming state (Stopped, Ready, Running, ...).
      type: str
      sample: Stopped
    update_available:
      description: Whether the system file carries newer firmware; null when the DAC names
        no version.
      type: bool
      sample: true
    update_blockers:
      description: What stands in the way of an update now, by the reasons of
        C(vuxa-zp33ctl update) (C(same-version), C(awaiting-replug), C(older-file),
        C(playing), C(another-updater), C(damaged-file), C(low-battery), ...); empty when an
        update can run.
      type: list
      elements: str
      sample: [same-version]
    last_update_state:
      description: The state of the DAC's last write, C(confirmed), C(pending), C(not-taken),
        C(interrupted) (and others, see the manual page), or null when none is recorded.
      type: str
      sample: confirmed
    last_update:
      description: The DAC's last write in the journal (never a refusal), or null.
      type: dict
    runs:
      description: The DAC's latest runs in the journal, newest first, as
        C(vuxa-zp33ctl history --json) gives them; at most I(runs) of them.
      type: list
      elements: dict
journal_error:
  description: Why the update journal could not be read for I(runs), when it could not.
  returned: when the journal could not be read
  type: str
info:
  description: The whole object of C(vuxa-zp33ctl info --json).
  returned: always
  type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vuxa.zp33.plugins.module_utils.zp33ctl import (
    Zp33CtlError,
    info,
    last_line,
    run_ctl,
)


def history_runs(module):
    """Every run of the journal, newest first, and why it could not be read (or None)."""
    try:
        rc, objects, err = run_ctl(module, ["history", "--json"])
    except Zp33CtlError as error:
        return [], str(error)
    if rc != 0 or len(objects) != 1:
        return [], last_line(err) or "history gave no answer"
    return objects[0].get("runs", []), None


def main():
    module = AnsibleModule(
        argument_spec=dict(ctl=dict(type="path"), runs=dict(type="int", default=10)),
        supports_check_mode=True,
    )
    if module.params["runs"] < 0:
        module.fail_json(msg="runs must be 0 or more")
    readout = info(module)
    dacs = [dict(dac) for dac in readout.get("dacs", [])]
    extra = {}
    if module.params["runs"] > 0 and dacs:
        runs, error = history_runs(module)
        if error:
            extra["journal_error"] = error
        for dac in dacs:
            mine = [run for run in runs if run.get("serial") == dac.get("serial")]
            dac["runs"] = mine[: module.params["runs"]]
    else:
        for dac in dacs:
            dac["runs"] = []
    module.exit_json(
        changed=False,
        service_reachable=readout.get("service_reachable", False),
        driver_version=readout.get("driver_version"),
        system_file=readout.get("system_file", {}),
        dacs=dacs,
        info=readout,
        **extra
    )


if __name__ == "__main__":
    main()
