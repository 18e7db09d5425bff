# SPDX-License-Identifier: Apache-2.0
# Reads printers' settings and capabilities with `qxnet --json show`.

from __future__ import annotations

DOCUMENTATION = r"""
---
module: facts
short_description: Settings and capabilities of Vorel QX printers as facts
description:
  - Reads each printer's network settings (keys masked) and, unless
    C(capabilities) is false, the values it accepts, with
    C(qxnet --json show) on the managed host.
  - Sets the fact C(qxnet_printers), a dict by printer address.
version_added: "0.1.0"
author: qxnet developers
requirements:
  - qxnet on the managed host
options:
  printers:
    description: The printers, by IPv4 address or C(usb:SERIAL).
    type: list
    elements: str
    required: true
  capabilities:
    description: Also read the values each printer accepts.
    type: bool
    default: true
  qxnet:
    description: The qxnet command on the managed host.
    type: path
    default: qxnet
notes:
  - Reads only; supports check mode.
"""

EXAMPLES = r"""
- name: Read the second floor's printers
  qxnet.printers.facts:
    printers: [10.2.0.21, 10.2.0.22]

- name: Show the first one's network name
  ansible.builtin.debug:
    msg: "{{ qxnet_printers['10.2.0.21'].settings.wireless.ssid }}"
"""

RETURN = r"""
ansible_facts:
  description: Facts set.
  returned: always
  type: dict
  contains:
    qxnet_printers:
      description: By printer, C(settings) and C(capabilities) as C(qxnet --json show) gives them.
      type: dict
"""

import json

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(
        argument_spec=dict(
            printers=dict(type="list", elements="str", required=True),
            capabilities=dict(type="bool", default=True),
            qxnet=dict(type="path", default="qxnet"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    qxnet = module.get_bin_path(p["qxnet"], required=True) if "/" not in p["qxnet"] else p["qxnet"]
    facts = {}
    for printer in p["printers"]:
        args = [qxnet, "--json", "show", printer] + (["--capabilities"] if p["capabilities"] else [])
        rc, out, err = module.run_command(args)
        try:
            doc = json.loads(out) if out else {}
        except ValueError:
            doc = {}
        if rc != 0 or "error" in doc:
            error = doc.get("error", {})
            module.fail_json(msg="reading %s: %s" % (printer, error.get("meaning") or error.get("notFound")
                                                     or err.strip() or "qxnet failed"), rc=rc, error=error)
        facts[printer] = doc
    module.exit_json(changed=False, ansible_facts={"qxnet_printers": facts})


if __name__ == "__main__":
    main()
