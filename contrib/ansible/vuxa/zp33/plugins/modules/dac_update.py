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
  - The desired state is "no DAC older than the file". A DAC whose firmware is newer than
    the file, and a DAC written before that waits to be plugged in again, are C(ok) (not
    changed, not failed), unless I(fail_on_newer) or I(fail_on_awaiting_replug) asks for a
    failure; neither is ever written.
  - Any other refusal, or a failed update, fails the task with the command line's text and
    exit status; the other DACs of the machine are still handled.
  - Each written DAC runs its new firmware once it has been plugged in again, so it is
    reported as awaiting its re-plug (in I(awaiting_replug)), never as confirmed.
    M(vuxa.zp33.dac_info) after the re-plug shows it confirmed.
  - The DACs of one machine are written at the same time, one C(vuxa-zp33ctl) for each
    (the driver grants each DAC to one updater), so a machine takes about as long as one
    DAC, at least 34 seconds, during which the DACs must stay connected.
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
  fail_on_newer:
    description:
      - Fail the task for a DAC whose firmware is newer than the file (exit status 6 of the
        command line), instead of reporting it C(ok).
    type: bool
    default: false
  fail_on_awaiting_replug:
    description:
      - Fail the task for a DAC that waits to be plugged in again after an earlier write
        (exit status 4), instead of reporting it C(ok).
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
    check:
      description: After a write, C(pending) (the DAC awaits its re-plug); null when nothing
        was written.
      type: str
      sample: pending
    ok:
      description: Whether this DAC's outcome is in the desired state (the task fails on the
        first DAC that is not).
      type: bool
      sample: true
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
awaiting_replug:
  description: The serial numbers of the DACs to plug in again to run their new firmware,
    those written now and those that already waited (not in check mode).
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

import subprocess

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vuxa.zp33.plugins.module_utils.zp33ctl import (
    CTL_NAME,
    Zp33CtlError,
    find_ctl,
    info,
    json_lines,
    last_line,
)

WRITTEN_OUTCOMES = ("updated", "would-update")
QUIET_OUTCOMES = ("up-to-date",)


def update_arguments(params, serial, check_mode):
    args = ["update", "--json", "--yes", "--no-wait"]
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


def start_update(module, serial):
    """Starts the command for one DAC (serial None: the command picks it); a process or an error."""
    command = [find_ctl(module)] + update_arguments(module.params, serial, module.check_mode)
    try:
        return subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            close_fds=True,
        )
    except OSError as error:
        return error


def finish_update(process, serial):
    """The command's result object for one DAC, once its process has ended."""
    if isinstance(process, OSError):
        return {"serial": serial, "outcome": "failed", "message": str(process), "exit_code": None}
    out, err = process.communicate()
    rc = process.returncode
    out = out.decode("utf-8", "replace")
    err = err.decode("utf-8", "replace")
    try:
        objects = json_lines(out)
    except Zp33CtlError as error:
        return {"serial": serial, "outcome": "failed", "message": str(error), "exit_code": rc}
    results = [o for o in objects if o.get("event") == "result"]
    if not results:
        message = last_line(err) or "%s update gave no result" % CTL_NAME
        return {"serial": serial, "outcome": "failed", "message": message, "exit_code": rc}
    result = dict(results[-1])
    result.setdefault("exit_code", rc)
    if result.get("serial") is None:
        result["serial"] = serial
    return result


def in_desired_state(result, params):
    """Whether a DAC's outcome leaves no DAC older than the file (what the task wants)."""
    outcome = result.get("outcome")
    if outcome in WRITTEN_OUTCOMES + QUIET_OUTCOMES:
        return True
    reason = result.get("reason")
    if outcome == "refused" and reason == "older-file":
        return not params["fail_on_newer"]
    if outcome == "refused" and reason == "awaiting-replug":
        return not params["fail_on_awaiting_replug"]
    return False


def main():
    module = AnsibleModule(
        argument_spec=dict(
            serial=dict(type="str"),
            system_file=dict(type="path"),
            allow_reinstall=dict(type="bool", default=False),
            allow_older=dict(type="bool", default=False),
            ignore_power=dict(type="bool", default=False),
            fail_on_newer=dict(type="bool", default=False),
            fail_on_awaiting_replug=dict(type="bool", default=False),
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

    # Every DAC at once, one command each; each reports its own outcome.
    processes = [(serial, start_update(module, serial)) for serial in serials]
    results = [finish_update(process, serial) for serial, process in processes]
    for result in results:
        result["ok"] = in_desired_state(result, module.params)
    written = [r.get("serial") for r in results if r.get("outcome") in WRITTEN_OUTCOMES]
    awaiting = []
    if not module.check_mode:
        awaiting = [
            r.get("serial") for r in results
            if (r.get("outcome") == "updated" and r.get("check") == "pending")
            or r.get("reason") == "awaiting-replug"
        ]
    failed = [r for r in results if not r["ok"]]
    outcome = dict(changed=bool(written), dacs=results, written=written, awaiting_replug=awaiting)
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
