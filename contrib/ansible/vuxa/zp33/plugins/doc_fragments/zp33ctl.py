# -*- coding: utf-8 -*-
# Copyright: VUXA ZP-33 System Updater developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # What every module of the collection shares: the command it runs and what it needs.
    DOCUMENTATION = r"""
options:
  ctl:
    description:
      - The C(vuxa-zp33ctl) command to run. By default the one found on the PATH, in
        C(/usr/local/bin) or C(/usr/bin).
    type: path
requirements:
  - vuxa-zp33ctl (package vuxa-zp33-updater) on the managed machine, and the driver service
    (on Linux the simulator service C(vuxa-dac-sim)) running for the user the task runs as.
"""
