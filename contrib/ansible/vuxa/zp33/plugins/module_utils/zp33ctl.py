# -*- coding: utf-8 -*-
# Copyright: VUXA ZP-33 System Updater developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
"""Runs vuxa-zp33ctl and reads its JSON lines.

The modules decide nothing themselves: every decision (which DAC needs a write, whether a
write may run, what a failure means) is the command line's, and reaches the modules as its
JSON objects and exit status.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

CTL_NAME = "vuxa-zp33ctl"


class Zp33CtlError(Exception):
    """The command line could not be run, or printed something that is not its JSON."""

    def __init__(self, message, rc=None, stderr=""):
        super(Zp33CtlError, self).__init__(message)
        self.rc = rc
        self.stderr = stderr


def find_ctl(module):
    """The command named by the ctl option, or vuxa-zp33ctl from PATH and the usual places."""
    named = module.params.get("ctl")
    if named:
        return named
    return module.get_bin_path(CTL_NAME, required=True, opt_dirs=["/usr/local/bin", "/usr/bin"])


def json_lines(text):
    """Every JSON object of the command's standard output, one per line, in order."""
    objects = []
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            value = json.loads(line)
        except ValueError:
            raise Zp33CtlError("%s printed a line that is not JSON: %s" % (CTL_NAME, line[:200]))
        if not isinstance(value, dict):
            raise Zp33CtlError("%s printed JSON that is not an object: %s" % (CTL_NAME, line[:200]))
        objects.append(value)
    return objects


def run_ctl(module, args):
    """Runs the command with the arguments; returns (exit status, JSON objects, stderr)."""
    command = [find_ctl(module)] + list(args)
    rc, out, err = module.run_command(command, check_rc=False)
    return rc, json_lines(out), err


def last_line(text):
    """The last line of a text that is not blank, or an empty text."""
    lines = [line.strip() for line in (text or "").splitlines() if line.strip()]
    return lines[-1] if lines else ""


def info(module):
    """The object of 'info --json'; fails the module when the command fails."""
    rc, objects, err = run_ctl(module, ["info", "--json"])
    if rc != 0 or len(objects) != 1:
        message = last_line(err) or "%s info --json gave no answer" % CTL_NAME
        module.fail_json(msg=message, rc=rc, stderr=err)
    return objects[0]
