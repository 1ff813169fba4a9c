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
  - For each DAC it tells whether the system file carries newer firmware and how its last
    update went, from the update journal of the user the task runs as.
  - Changes nothing; runs in check mode as it does otherwise.
options: {}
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
    last_update:
      description: The DAC's last update in the journal, or null.
      type: dict
info:
  description: The whole object of C(vuxa-zp33ctl info --json).
  returned: always
  type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vuxa.zp33.plugins.module_utils.zp33ctl import info


def main():
    module = AnsibleModule(argument_spec=dict(ctl=dict(type="path")), supports_check_mode=True)
    readout = info(module)
    module.exit_json(
        changed=False,
        service_reachable=readout.get("service_reachable", False),
        driver_version=readout.get("driver_version"),
        system_file=readout.get("system_file", {}),
        dacs=readout.get("dacs", []),
        info=readout,
    )


if __name__ == "__main__":
    main()
