#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: VUXA ZP-33 System Updater developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: dac_update
short_description: Write the system file's firmware into VUXA ZP-33 DACs that need it
version_added: "1.0.5"
description:
  - Runs C(vuxa-zp33ctl update --json --yes) for one DAC or for every connected DAC, so the
    update takes the same decisions and the same steps as the updater window and the
    terminal command.
  - A DAC that already runs the file's firmware is left alone and reported C(ok); the task
    is C(changed) only when firmware was written.
  - In check mode the command decides as it would and writes nothing
    (C(vuxa-zp33ctl update --dry-run)); the task reports which DACs would be written.
  - A refusal or a failed update fails the task with the command line's text and exit
    status; the other DACs of the machine are still handled. A DAC that was updated and
    waits to be plugged in again is reported so, and never written.
  - An update takes at least 34 seconds per DAC, during which the DAC must stay connected.
options:
  serial:
    description:
      - The USB serial number of the DAC to update. By default every connected DAC.
    type: str
  system_file:
    description:
      - The system file to write. By default the one shipped with the updater.
    type: path
  allow_reinstall:
    description:
      - Write the firmware even when the DAC already runs the file's version.
    type: bool
    default: false
  allow_older:
    description:
      - Write the file's firmware even when it is older than the DAC's.
    type: bool
    default: false
  ignore_power:
    description:
      - Write even when the machine runs on a battery below 10 %, which otherwise fails the
        task (reason C(low-battery), status 8) before anything is written.
    type: bool
    default: false
notes:
  - Audio playing on a DAC refuses its update; stop playback first.
  - The shipped system file damaged on disk fails the task (reason C(damaged-file), status
    5); reinstall the updater's package.
  - Each run is kept in the update journal of the user the task runs as
    (C(vuxa-zp33ctl history)).
extends_documentation_fragment:
  - vuxa.zp33.zp33ctl
author:
  - VUXA ZP-33 System Updater developers
seealso:
  - module: vuxa.zp33.dac_info
"""

EXAMPLES = r"""
- name: Update every DAC that needs it
  vuxa.zp33.dac_update:

- name: Update one DAC, even to the version it already runs
  vuxa.zp33.dac_update:
    serial: ZP33-000123
    allow_reinstall: true

- name: Say which DACs would be written
  vuxa.zp33.dac_update:
  check_mode: true
  register: plan
"""

RETURN = r"""
dacs:
  description:
    - One entry per DAC handled, the final C(result) object of C(vuxa-zp33ctl update --json)
      (see its manual page), among its members the ones below.
  returned: always
  type: list
  elements: dict
  contains:
    serial:
      description: The DAC's USB serial number.
      type: str
      sample: ZP33-000123
    outcome:
      description: C(updated), C(would-update) (check mode), C(up-to-date), C(refused),
        C(failed).
      type: str
      sample: updated
    reason:
      description: Why a DAC was not written, such as C(same-version), C(awaiting-replug),
        C(another-updater), C(older-file), C(playing), C(damaged-file), C(low-battery).
      type: str
      sample: same-version
    firmware_before:
      description: The DAC's firmware before.
      type: str
      sample: "1.0.4"
    firmware_after:
      description: The firmware the DAC runs after its next plug-in, when written.
      type: str
      sample: "1.0.5"
    message:
      description: The text a person at the terminal would have read.
      type: str
    exit_code:
      description: The command's exit status for this DAC.
      type: int
      sample: 0
written:
  description: The serial numbers of the DACs that were written (in check mode, would be).
  returned: always
  type: list
  elements: str
rc:
  description: The exit status of the first DAC that failed the task.
  returned: failed
  type: int
  sample: 4
reason:
  description: Why the first DAC that failed the task was not written (see C(dacs)).
  returned: failed
  type: str
  sample: low-battery
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vuxa.zp33.plugins.module_utils.zp33ctl import (
    CTL_NAME,
    Zp33CtlError,
    info,
    last_line,
    run_ctl,
)

WRITTEN_OUTCOMES = ("updated", "would-update")
QUIET_OUTCOMES = ("up-to-date",)


def update_arguments(params, serial, check_mode):
    args = ["update", "--json", "--yes"]
    if serial is not None:
        args += ["--serial", serial]
    if params["system_file"]:
        args += ["--file", params["system_file"]]
    if params["allow_reinstall"]:
        args.append("--allow-reinstall")
    if params["allow_older"]:
        args.append("--allow-older")
    if params["ignore_power"]:
        args.append("--ignore-power")
    if check_mode:
        args.append("--dry-run")
    return args


def update_one(module, serial):
    """The command's result object for one DAC (serial None: the command picks it)."""
    args = update_arguments(module.params, serial, module.check_mode)
    try:
        rc, objects, err = run_ctl(module, args)
    except Zp33CtlError as error:
        return {"serial": serial, "outcome": "failed", "message": str(error), "exit_code": None}
    results = [o for o in objects if o.get("event") == "result"]
    if not results:
        message = last_line(err) or "%s update gave no result" % CTL_NAME
        return {"serial": serial, "outcome": "failed", "message": message, "exit_code": rc}
    result = dict(results[-1])
    result.setdefault("exit_code", rc)
    if result.get("serial") is None:
        result["serial"] = serial
    return result


def main():
    module = AnsibleModule(
        argument_spec=dict(
            serial=dict(type="str"),
            system_file=dict(type="path"),
            allow_reinstall=dict(type="bool", default=False),
            allow_older=dict(type="bool", default=False),
            ignore_power=dict(type="bool", default=False),
            ctl=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    if module.params["serial"] is not None:
        serials = [module.params["serial"]]
    else:
        serials = [dac.get("serial") for dac in info(module).get("dacs", [])]
        # No DAC: the command itself says so, with its own text and status.
        serials = serials or [None]

    results = [update_one(module, serial) for serial in serials]
    written = [r.get("serial") for r in results if r.get("outcome") in WRITTEN_OUTCOMES]
    failed = [r for r in results if r.get("outcome") not in WRITTEN_OUTCOMES + QUIET_OUTCOMES]
    outcome = dict(changed=bool(written), dacs=results, written=written)
    if failed:
        first = failed[0]
        module.fail_json(
            msg=first.get("message") or "the update failed",
            rc=first.get("exit_code"),
            reason=first.get("reason"),
            **outcome
        )
    module.exit_json(**outcome)


if __name__ == "__main__":
    main()
