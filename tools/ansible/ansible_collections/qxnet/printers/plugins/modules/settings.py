# SPDX-License-Identifier: Apache-2.0
# Runs `qxnet --json apply -` on the managed host with the wanted state.

from __future__ import annotations

DOCUMENTATION = r"""
---
module: settings
short_description: Network settings of the Vorel QX printers a host reaches
description:
  - Gives the printers this host finds the settings asked for, through
    C(qxnet --json apply -) on the managed host. Only fields that differ are
    sent; a printer that fails does not stop the others.
  - Printers are found by unicast over C(hosts), or by the broadcast search
    of the host's own network when no hosts are given (or C(search) is true).
  - In check mode nothing is sent, and the result is the plan. In diff mode
    the old and new value of every field that changes is shown, keys masked.
version_added: "0.1.0"
author: qxnet developers
requirements:
  - qxnet on the managed host
options:
  hosts:
    description: Addresses or ranges C(A-B) to probe by unicast.
    type: list
    elements: str
    default: []
  search:
    description: Also run the broadcast search of the host's network.
    type: bool
    default: false
  defaults:
    description:
      - Settings every printer takes, by the field names of C(qxnet set) (C(wireless.ssid), C(wired.ipmode) ...).
      - "A value may also be C({env: VAR}), C({file: PATH}) (mode 0600) or C({keychain: SSID}), read on the managed host."
    type: dict
    default: {}
  secrets:
    description:
      - Keys every printer takes (C(wireless.wpa_psk), C(misc.adminpswd), ...), kept out of logs.
      - Use a vaulted variable; the value never appears in the output.
    type: dict
    default: {}
  printers:
    description:
      - Only these printers, each named by one of C(printers[].serial), C(printers[].mac),
        C(printers[].address) or C(printers[].model), with settings that override C(defaults).
      - Without it every printer found takes C(defaults).
    type: list
    elements: dict
    default: []
    suboptions:
      serial:
        description: The printer's serial number.
        type: str
      mac:
        description: The printer's MAC address.
        type: str
      address:
        description: The printer's IPv4 address.
        type: str
      model:
        description: Every printer of this model.
        type: str
      settings:
        description: Settings of these printers.
        type: dict
        default: {}
      secrets:
        description: Keys of these printers, kept out of logs.
        type: dict
        default: {}
  parallel:
    description: Printers handled at once.
    type: int
    default: 8
  qxnet:
    description: The qxnet command on the managed host.
    type: path
    default: qxnet
notes:
  - Supports check mode (the plan) and diff mode.
"""

EXAMPLES = r"""
- name: Every printer on the second floor joins the floor's network
  qxnet.printers.settings:
    hosts: [10.2.0.20-10.2.0.80]
    defaults:
      wireless.ssid: Floor2
    secrets:
      wireless.wpa_psk: "{{ vault_floor2_psk }}"

- name: One printer gets a fixed address
  qxnet.printers.settings:
    hosts: [10.2.0.20-10.2.0.80]
    printers:
      - serial: X1234567
        settings:
          wired.ipmode: MANUAL
          wired.ipaddress: 10.2.0.50
          wired.submask: 255.255.255.0
"""

RETURN = r"""
printers:
  description: Per printer what was planned or done, as C(qxnet --json apply) reports it.
  returned: always
  type: list
  elements: dict
  contains:
    selector:
      description: The file's entry (or entries) that chose the printer, or C(all).
      type: str
    address:
      description: The printer's address.
      type: str
    serial:
      description: The printer's serial number.
      type: str
    changes:
      description: Fields sent (or to be sent), with C(old) and C(new); keys masked.
      type: list
    unchanged:
      description: Fields already as wanted.
      type: list
    impossible:
      description: Fields this printer cannot take, with the reason.
      type: list
    result:
      description: C(changed), C(unchanged), C(planned), C(failed), C(not found) or C(skipped).
      type: str
    status:
      description: The library's status of a failure, 0 otherwise.
      type: int
summary:
  description: Counts of printers by result.
  returned: always
  type: dict
"""

import json

from ansible.module_utils.basic import AnsibleModule

SELECTORS = ("serial", "mac", "address", "model")


def fleet_document(p):
    doc = {"hosts": p["hosts"], "search": p["search"], "defaults": dict(p["defaults"])}
    doc["defaults"].update(p["secrets"])
    printers = []
    for entry in p["printers"]:
        named = [k for k in SELECTORS if entry.get(k)]
        if len(named) != 1:
            return None, "each printers entry names its printer by exactly one of " + ", ".join(SELECTORS)
        item = {named[0]: entry[named[0]]}
        settings = dict(entry.get("settings") or {})
        settings.update(entry.get("secrets") or {})
        if settings:
            item["settings"] = settings
        printers.append(item)
    if printers:
        doc["printers"] = printers
    return doc, None


def diff_of(printers):
    before, after = {}, {}
    for p in printers:
        if not p.get("changes"):
            continue
        name = p.get("address") or p.get("selector")
        before[name] = {c["field"]: c["old"] for c in p["changes"]}
        after[name] = {c["field"]: c["new"] for c in p["changes"]}
    return {"before": before, "after": after}


def main():
    entry = dict(
        serial=dict(type="str"), mac=dict(type="str"), address=dict(type="str"), model=dict(type="str"),
        settings=dict(type="dict", default={}), secrets=dict(type="dict", default={}, no_log=True),
    )
    module = AnsibleModule(
        argument_spec=dict(
            hosts=dict(type="list", elements="str", default=[]),
            search=dict(type="bool", default=False),
            defaults=dict(type="dict", default={}),
            secrets=dict(type="dict", default={}, no_log=True),
            printers=dict(type="list", elements="dict", default=[], options=entry),
            parallel=dict(type="int", default=8),
            qxnet=dict(type="path", default="qxnet"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    doc, problem = fleet_document(p)
    if problem:
        module.fail_json(msg=problem)
    for entry_ in p["printers"]:
        for value in (entry_.get("secrets") or {}).values():
            module.no_log_values.add(str(value))
    qxnet = module.get_bin_path(p["qxnet"], required=True) if "/" not in p["qxnet"] else p["qxnet"]
    args = [qxnet, "--json", "apply", "-", "--parallel", str(p["parallel"])]
    if module.check_mode:
        args.append("--plan")
    if p["secrets"] or any(e.get("secrets") for e in p["printers"]):
        args.append("--allow-inline-secrets")
    rc, out, err = module.run_command(args, data=json.dumps(doc), binary_data=True)
    try:
        result = json.loads(out) if out else {}
    except ValueError:
        module.fail_json(msg="qxnet printed no JSON document", rc=rc, stderr=err)
    if rc == 130:
        module.fail_json(msg="qxnet was interrupted", rc=rc)
    if rc == 2 or "printers" not in result:
        error = result.get("error", {})
        module.fail_json(msg=error.get("usage") or error.get("meaning") or err.strip() or "qxnet failed", rc=rc,
                         error=error)
    printers = result["printers"]
    changed = any(x["result"] in ("changed", "planned") for x in printers)
    ret = dict(changed=changed, printers=printers, summary=result.get("summary", {}))
    if module._diff:
        ret["diff"] = diff_of(printers)
    if rc != 0:
        failed = [x for x in printers if x["result"] in ("failed", "not found", "skipped")]
        names = ", ".join(x.get("address") or x["selector"] for x in failed)
        module.fail_json(msg="%d of %d printers failed: %s" % (len(failed), len(printers), names), rc=rc, **ret)
    module.exit_json(**ret)


if __name__ == "__main__":
    main()
