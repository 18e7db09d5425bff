#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Populates and drives the NetworkManager mock (nm_template.py, over
python3-dbusmock's networkmanager template) on the private system bus named
by DBUS_SYSTEM_BUS_ADDRESS (see dbus_fixture.h).

  nm_fixture.py wait                     until NetworkManager answers (20 s)
  nm_fixture.py setup SCENARIO.json      devices, access points, connections
  nm_fixture.py set PATH IFACE NAME TYPE VALUE   Properties.Set (TYPE o s u i x b)
  nm_fixture.py calls PATH METHOD        the recorded calls, as JSON
  nm_fixture.py dhcp DEV OPTIONS.json    a new DHCP4Config on DEV (announced)

Byte strings (SSIDs) are given as hex ("ssid_hex") so that any byte can pass.
"""
import json
import sys
import time

import dbus

NM = 'org.freedesktop.NetworkManager'
MGR = '/org/freedesktop/NetworkManager'
MOCK = 'org.freedesktop.DBus.Mock'
DEV = NM + '.Device'
WIFI = DEV + '.Wireless'
AP = NM + '.AccessPoint'
SETTINGS = NM + '.Settings'
CSETTINGS = SETTINGS + '.Connection'
DHCP4 = NM + '.DHCP4Config'
IP4 = NM + '.IP4Config'

bus = dbus.SystemBus()


def mock(path):
    return dbus.Interface(bus.get_object(NM, path), MOCK)


def props(path):
    return dbus.Interface(bus.get_object(NM, path), 'org.freedesktop.DBus.Properties')


def dev_path(name):
    return MGR + '/Devices/' + name


SCAN = ("self.UpdateProperties('org.freedesktop.NetworkManager.Device.Wireless',"
        " {'LastScan': dbus.Int64(int(time.clock_gettime(time.CLOCK_BOOTTIME) * 1000))})")


def wait():
    end = time.monotonic() + 20
    while time.monotonic() < end:
        try:
            if bus.name_has_owner(NM):
                props(MGR).Get(NM, 'Version')
                return
        except dbus.exceptions.DBusException:
            pass
        time.sleep(0.05)
    sys.exit('NetworkManager mock did not come up')


def connection_settings(c):
    s = {'connection': {'id': c.get('id', c['name']), 'uuid': c['uuid'],
                        'type': '802-11-wireless' if c.get('type', 'wifi') == 'wifi' else '802-3-ethernet'}}
    if c.get('interface'):
        s['connection']['interface-name'] = c['interface']
    if c.get('priority') is not None:
        s['connection']['autoconnect-priority'] = dbus.Int32(c['priority'])
    if c.get('type', 'wifi') == 'wifi':
        s['802-11-wireless'] = {'ssid': dbus.ByteArray(bytes.fromhex(c['ssid_hex'])), 'mode': 'infrastructure'}
        if c.get('key_mgmt'):
            s['802-11-wireless']['security'] = '802-11-wireless-security'
            sec = {'key-mgmt': c['key_mgmt']}
            if c.get('proto'):
                sec['proto'] = dbus.Array(c['proto'], signature='s')
            if c['key_mgmt'] == 'none':
                sec['wep-tx-keyidx'] = dbus.UInt32(c.get('wep_idx', 0))
            s['802-11-wireless-security'] = sec
    else:
        s['802-3-ethernet'] = {}
    ipv4 = {'method': c.get('ipv4', 'auto')}
    if c.get('metric') is not None:
        ipv4['route-metric'] = dbus.Int64(c['metric'])
    if c.get('addresses'):
        ipv4['address-data'] = dbus.Array(
            [dbus.Dictionary({'address': a.split('/')[0], 'prefix': dbus.UInt32(int(a.split('/')[1]))},
                             signature='sv') for a in c['addresses']], signature='a{sv}')
    s['ipv4'] = ipv4
    if c.get('proxy'):
        p = c['proxy']
        s['proxy'] = {'method': dbus.Int32(1 if p.get('auto') else 0)}
        if p.get('pac_url'):
            s['proxy']['pac-url'] = p['pac_url']
        if p.get('browser_only'):
            s['proxy']['browser-only'] = dbus.Boolean(True)
    return s


def network_key(sc, name):
    # The template's key of a network: the SSID in hex, else the profile id.
    for c in sc.get('connections', []):
        if c['name'] == name:
            return c['ssid_hex'] if c.get('type', 'wifi') == 'wifi' else c.get('id', c['name'])
    return name


def secrets_code(secrets):
    # GetSecrets in NetworkManager's own shape: {setting: {key: value}}.
    return ('s = %r\n'
            'ret = dbus.Dictionary({args[0]: dbus.Dictionary(s.get(args[0], {}), signature="sv")},'
            ' signature="sa{sv}")\n') % (secrets,)


def add_dhcp(dev, options, n):
    p = MGR + '/DHCP4Config/%d' % n
    opts = dbus.Dictionary(options, signature='sv')
    mock('/org/freedesktop').AddObject(p, DHCP4, {'Options': opts}, [])
    mock('/org/freedesktop').EmitSignal('org.freedesktop.DBus.ObjectManager', 'InterfacesAdded', 'oa{sa{sv}}',
                                        [dbus.ObjectPath(p), {DHCP4: {'Options': opts}}])
    props(dev_path(dev)).Set(DEV, 'Dhcp4Config', dbus.ObjectPath(p))


def setup(path):
    with open(path) as f:
        sc = json.load(f)
    top = mock('/org/freedesktop')
    for d in sc.get('devices', []):
        if d.get('type', 'wifi') == 'wifi':
            top.AddWiFiDevice(d['name'], d['name'], dbus.UInt32(d.get('state', 30)))
            m = mock(dev_path(d['name']))
            m.AddProperty(WIFI, 'ActiveAccessPoint', dbus.ObjectPath('/'))
            m.AddProperty(WIFI, 'LastScan', dbus.Int64(-1))
            m.AddMethod(WIFI, 'RequestScan', 'a{sv}', '', SCAN)
        else:
            top.AddEthernetDevice(d['name'], d['name'], dbus.UInt32(d.get('state', 30)))
        m = mock(dev_path(d['name']))
        m.AddProperty(DEV, 'Dhcp4Config', dbus.ObjectPath('/'))
        try:
            m.AddProperty(DEV, 'Ip4Config', dbus.ObjectPath('/'))
        except dbus.exceptions.DBusException:
            pass  # the template has it
        m.AddMethod(DEV, 'Reapply', 'a{sa{sv}}tu', '', '')
    aps = {}
    for a in sc.get('aps', []):
        raw = bytes.fromhex(a['ssid_hex'])
        try:
            text = raw.decode('utf-8')  # as the template keeps it (a byte string)
        except UnicodeDecodeError:
            text = None
        p = top.AddAccessPoint(dev_path(a['dev']), a['name'], text or 'x', a['bssid'], dbus.UInt32(2),
                               dbus.UInt32(a.get('freq', 2437)), dbus.UInt32(54000), dbus.Byte(a.get('strength', 50)),
                               dbus.UInt32(0))
        aps[a['name']] = p
        pr = props(p)
        if text is None:
            pr.Set(AP, 'Ssid', dbus.ByteArray(raw))
        pr.Set(AP, 'Flags', dbus.UInt32(a.get('flags', 0)))
        pr.Set(AP, 'WpaFlags', dbus.UInt32(a.get('wpa', 0)))
        pr.Set(AP, 'RsnFlags', dbus.UInt32(a.get('rsn', 0)))
    conns = {}
    settings = dbus.Interface(bus.get_object(NM, MGR + '/Settings'), SETTINGS)
    for c in sc.get('connections', []):
        p = settings.AddConnection(connection_settings(c))
        conns[c['name']] = p
        mock(p).AddMethod(CSETTINGS, 'GetSecrets', 's', 'a{sa{sv}}', secrets_code(c.get('secrets', {})))
    for key, how in sc.get('networks', {}).items():
        top.SetNetwork(key, dbus.Dictionary(how, signature='sv'))
    n = 0
    for a in sc.get('active', []):
        dp = dev_path(a['dev'])
        ac = top.AddActiveConnection(dbus.Array([dp], signature='s'), conns[a['conn']],
                                     aps.get(a.get('ap'), '/'), a.get('name', 'ac%d' % n), dbus.UInt32(2))
        if a.get('ap'):
            props(dp).Set(WIFI, 'ActiveAccessPoint', dbus.ObjectPath(aps[a['ap']]))
        if a.get('address'):
            key = network_key(sc, a['conn'])
            top.SetNetwork(key, dbus.Dictionary({'address': a['address'], **sc.get('networks', {}).get(key, {})},
                                                signature='sv'))
            ip = MGR + '/IP4Config/%d' % n
            addr, prefix = a['address'].split('/')
            data = dbus.Array([dbus.Dictionary({'address': addr, 'prefix': dbus.UInt32(int(prefix))}, signature='sv')],
                              signature='a{sv}')
            top.AddObject(ip, IP4, {'AddressData': data, 'Addresses': dbus.Array([], signature='au'),
                                    'Gateway': '', 'RouteData': dbus.Array([], signature='a{sv}')}, [])
            props(dp).Set(DEV, 'Ip4Config', dbus.ObjectPath(ip))
        if sc.get('primary') == a['dev']:
            props(MGR).Set(NM, 'PrimaryConnection', dbus.ObjectPath(ac))
        n += 1
    for i, (dev, options) in enumerate(sc.get('dhcp', {}).items()):
        add_dhcp(dev, options, i)
    if 'wireless_enabled' in sc:
        props(MGR).Set(NM, 'WirelessEnabled', dbus.Boolean(sc['wireless_enabled']))


def typed(t, v):
    return {'o': dbus.ObjectPath, 's': dbus.String, 'u': dbus.UInt32, 'i': dbus.Int32, 'x': dbus.Int64,
            'b': lambda x: dbus.Boolean(x in ('1', 'true'))}[t](v if t in 'osb' else int(v))


def plain(v):
    if isinstance(v, dbus.ByteArray) or (isinstance(v, dbus.Array) and v.signature == 'y'):
        return {'hex': bytes(v).hex()}
    if isinstance(v, (dbus.Dictionary, dict)):
        return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, (dbus.Array, list, tuple)):
        return [plain(x) for x in v]
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (int, dbus.Byte)):
        return int(v)
    return str(v)


def main():
    cmd = sys.argv[1]
    if cmd == 'wait':
        wait()
    elif cmd == 'setup':
        setup(sys.argv[2])
    elif cmd == 'set':
        path, iface, name, t, v = sys.argv[2:7]
        props(path).Set(iface, name, typed(t, v))
    elif cmd == 'get':
        print(json.dumps(plain(props(sys.argv[2]).Get(sys.argv[3], sys.argv[4]))))
    elif cmd == 'calls':
        print(json.dumps([plain(c[1]) for c in mock(sys.argv[2]).GetMethodCalls(sys.argv[3])]))
    elif cmd == 'dhcp':
        with open(sys.argv[3]) as f:
            add_dhcp(sys.argv[2], json.load(f), int(time.monotonic() * 1000) % 100000 + 100)
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main()
