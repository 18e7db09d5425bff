# SPDX-License-Identifier: Apache-2.0
'''NetworkManager for the tests: python3-dbusmock's networkmanager template,
answering where it matters as NetworkManager 1.42 was seen to answer.

- Activation: the active connection is ACTIVATING first; the device gets its
  DHCPv4 lease (and address) and only then is the connection ACTIVATED. A
  network without DHCP (SetNetwork with lease 0) stays ACTIVATING.
- Checkpoints: DISCONNECT_NEW_DEVICES only with an empty device list; an
  empty list covers every device; a device already in a checkpoint cannot be
  in a second one (unless ALLOW_OVERLAPPING or DESTROY_ALL); a rollback puts
  each device back on its connection (settings restored, a deleted profile
  made again with its UUID, a new lease), deletes the profiles added since
  (DELETE_NEW_CONNECTIONS); the daemon rolls back by itself at the time-out,
  counted from creation or from AdjustRollbackTimeout.
- Settings: Update replaces the whole settings; ipv4.method "manual" without
  addresses is refused, by Update, AddConnection and AddAndActivateConnection.
'''
import time
import uuid

import dbus
import dbusmock
from dbusmock.mockobject import objects
from gi.repository import GLib

from dbusmock.templates import networkmanager as base
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 (the template's mock methods)
from dbusmock.templates.networkmanager import (BUS_NAME, MAIN_OBJ, MANAGER_IFACE, MANAGER_OBJ, SETTINGS_OBJ,  # noqa
                                              SETTINGS_IFACE, DEVICE_IFACE, WIRELESS_DEVICE_IFACE, CSETTINGS_IFACE,
                                              ACTIVE_CONNECTION_IFACE, SYSTEM_BUS, IS_OBJECT_MANAGER, MOCK_IFACE)

CHECKPOINT_IFACE = MANAGER_IFACE + '.Checkpoint'
DHCP4_IFACE = MANAGER_IFACE + '.DHCP4Config'
IP4_IFACE = MANAGER_IFACE + '.IP4Config'
INVALID = MANAGER_IFACE + '.InvalidArguments'
ACTIVATING, ACTIVATED = 1, 2
DEV_IP_CONFIG, DEV_ACTIVATED = 70, 100
F_DESTROY_ALL, F_DELETE_NEW, F_DISCONNECT_NEW, F_OVERLAP = 1, 2, 4, 8
STEP_MS = 30  # activation start to lease


class State:  # pylint: disable=too-few-public-methods
    checkpoints = {}  # path -> dict
    ncp = 0
    nac = 0
    nlease = 0
    networks = {}  # network key -> {'lease': seconds (0: no DHCP), 'address': 'a.b.c.d/p'}


def setp(obj, iface, values):
    """Sets properties, each announced (UpdateProperties cannot wrap paths)."""
    for k, v in values.items():
        obj.Set(iface, k, v)


def fail(text, name=INVALID):
    raise dbus.exceptions.DBusException(text, name=name)


def plain(v):
    '''A deep copy of D-Bus values (copy.deepcopy does not take them).'''
    if isinstance(v, dbus.ByteArray):
        return dbus.ByteArray(bytes(v))
    if isinstance(v, dict):
        return dbus.Dictionary({k: plain(x) for k, x in v.items()}, signature=getattr(v, 'signature', None))
    if isinstance(v, list):
        return dbus.Array([plain(x) for x in v], signature=getattr(v, 'signature', None))
    return v


def network_key(settings):
    '''The SSID (hex) of a Wi-Fi profile, else the profile's id.'''
    w = settings.get('802-11-wireless', {})
    if 'ssid' in w:
        return bytes(w['ssid']).hex()
    return str(settings.get('connection', {}).get('id', ''))


def check_settings(settings):
    ip4 = settings.get('ipv4', {})
    if str(ip4.get('method', '')) == 'manual' and not ip4.get('address-data') and not ip4.get('addresses'):
        fail("ipv4.addresses: this property cannot be empty for 'method=manual'",
             CSETTINGS_IFACE + '.MissingProperty')


def connection_update(self, settings):
    '''Settings.Connection.Update: the new settings replace the old ones.'''
    check_settings(settings)
    self.settings = settings
    self.EmitSignal(CSETTINGS_IFACE, 'Updated', '', [])


def connection_delete(self):
    base.ConnectionDelete(self)


@dbus.service.method(SETTINGS_IFACE, in_signature='a{sa{sv}}', out_signature='o')
def SettingsAddConnection(self, connection_settings):
    check_settings(connection_settings)
    path = base.SettingsAddConnection(self, connection_settings)
    dbusmock.get_object(path).AddMethod(CSETTINGS_IFACE, 'Update', 'a{sa{sv}}', '', connection_update)
    return path


def uuid_of(conn_path):
    return str(dbusmock.get_object(conn_path).settings['connection']['uuid'])


def connection_by_uuid(u):
    for p in dbusmock.get_object(SETTINGS_OBJ).Get(SETTINGS_IFACE, 'Connections'):
        if uuid_of(p) == u:
            return p
    return None


def device_for(nm, conn_path):
    s = dbusmock.get_object(conn_path).settings
    bound = s['connection'].get('interface-name')
    wifi = s['connection'].get('type') == '802-11-wireless'
    for d in nm.Get(MANAGER_IFACE, 'Devices'):
        o = dbusmock.get_object(d)
        if bound and o.Get(DEVICE_IFACE, 'Interface') != bound:
            continue
        if (WIRELESS_DEVICE_IFACE in o.props) == wifi:
            return d
    fail('no suitable device found for this connection', MANAGER_IFACE + '.UnknownDevice')
    return None


def deactivate_device(nm, dev):
    o = dbusmock.get_object(dev)
    cur = o.Get(DEVICE_IFACE, 'ActiveConnection')
    if cur != '/':
        base.RemoveActiveConnection(nm, dev, cur)
        if nm.Get(MANAGER_IFACE, 'PrimaryConnection') == cur:
            setp(nm, MANAGER_IFACE, {'PrimaryConnection': dbus.ObjectPath('/')})
    setp(o, DEVICE_IFACE, {'Dhcp4Config': dbus.ObjectPath('/'), 'Ip4Config': dbus.ObjectPath('/')})
    if WIRELESS_DEVICE_IFACE in o.props:
        setp(o, WIRELESS_DEVICE_IFACE, {'ActiveAccessPoint': dbus.ObjectPath('/')})


def give_lease(nm, dev, seconds):
    State.nlease += 1
    p = MANAGER_OBJ + '/DHCP4Config/q%d' % State.nlease
    now = int(time.time())
    opts = dbus.Dictionary({'dhcp_lease_time': str(seconds), 'expiry': str(now + seconds)}, signature='sv')
    top = dbusmock.get_object(MAIN_OBJ)
    top.AddObject(p, DHCP4_IFACE, {'Options': opts}, [])
    top.object_manager_emit_added(p)
    setp(dbusmock.get_object(dev), DEVICE_IFACE, {'Dhcp4Config': dbus.ObjectPath(p)})


def give_address(dev, address):
    State.nlease += 1
    p = MANAGER_OBJ + '/IP4Config/q%d' % State.nlease
    addr, prefix = address.split('/')
    data = dbus.Array([dbus.Dictionary({'address': addr, 'prefix': dbus.UInt32(int(prefix))}, signature='sv')],
                      signature='a{sv}')
    top = dbusmock.get_object(MAIN_OBJ)
    top.AddObject(p, IP4_IFACE, {'AddressData': data, 'Addresses': dbus.Array([], signature='au'),
                                 'Gateway': '', 'RouteData': dbus.Array([], signature='a{sv}')}, [])
    top.object_manager_emit_added(p)
    setp(dbusmock.get_object(dev), DEVICE_IFACE, {'Ip4Config': dbus.ObjectPath(p)})


def activate(nm, conn, dev, ap):
    '''Activates conn on dev: ACTIVATING now, the lease, then ACTIVATED.'''
    if str(dev) == '/':
        dev = device_for(nm, conn)
    deactivate_device(nm, dev)
    State.nac += 1
    ac = base.AddActiveConnection(nm, [dev], conn, ap, 'q%d' % State.nac, dbus.UInt32(ACTIVATING))
    o = dbusmock.get_object(dev)
    setp(o, DEVICE_IFACE, {'State': dbus.UInt32(DEV_IP_CONFIG)})
    if WIRELESS_DEVICE_IFACE in o.props and str(ap) != '/':
        setp(o, WIRELESS_DEVICE_IFACE, {'ActiveAccessPoint': dbus.ObjectPath(ap)})
    net = State.networks.get(network_key(dbusmock.get_object(conn).settings), {})
    lease = int(net.get('lease', 3600))

    def finish():
        if ac not in objects or dbusmock.get_object(dev).Get(DEVICE_IFACE, 'ActiveConnection') != ac:
            return False
        if net.get('address'):
            give_address(dev, net['address'])
        give_lease(nm, dev, lease)
        setp(dbusmock.get_object(ac), ACTIVE_CONNECTION_IFACE, {'State': dbus.UInt32(ACTIVATED)})
        setp(o, DEVICE_IFACE, {'State': dbus.UInt32(DEV_ACTIVATED)})
        if nm.Get(MANAGER_IFACE, 'PrimaryConnection') == '/':
            setp(nm, MANAGER_IFACE, {'PrimaryConnection': dbus.ObjectPath(ac)})
        return False

    if lease > 0:
        GLib.timeout_add(STEP_MS, finish)
    return dbus.ObjectPath(ac)


def activate_connection(self, conn, dev, ap):
    if conn not in dbusmock.get_object(SETTINGS_OBJ).Get(SETTINGS_IFACE, 'Connections'):
        fail('Connection %s does not exist' % conn, MANAGER_IFACE + '.UnknownConnection')
    return activate(self, conn, dev, ap)


def add_and_activate_connection(self, settings, dev, ap):
    '''Completes the profile as the daemon does, adds and activates it.'''
    s = dbus.Dictionary({k: dbus.Dictionary(v, signature='sv') for k, v in settings.items()}, signature='sa{sv}')
    c = s.setdefault('connection', dbus.Dictionary({}, signature='sv'))
    wifi = '802-11-wireless' in s
    c.setdefault('type', '802-11-wireless' if wifi else '802-3-ethernet')
    c.setdefault('uuid', str(uuid.uuid4()))
    if wifi:
        c.setdefault('id', bytes(s['802-11-wireless'].get('ssid', b'')).decode('utf-8', 'replace'))
    c.setdefault('id', 'Wired connection')
    conn = SettingsAddConnection(dbusmock.get_object(SETTINGS_OBJ), s)
    return (dbus.ObjectPath(conn), activate(self, conn, dev, ap))


# ---- checkpoints ----

def checkpoint_schedule(cp):
    if cp.get('timer'):
        GLib.source_remove(cp['timer'])
        cp['timer'] = None
    if cp['timeout'] > 0:
        path = cp['path']

        def expire():
            if path in State.checkpoints:
                State.checkpoints[path]['timer'] = None
                checkpoint_rollback(dbusmock.get_object(MANAGER_OBJ), path)
            return False
        cp['timer'] = GLib.timeout_add(cp['timeout'] * 1000, expire)


def checkpoint_remove(nm, path):
    cp = State.checkpoints.pop(str(path))
    if cp.get('timer'):
        GLib.source_remove(cp['timer'])
    top = dbusmock.get_object(MAIN_OBJ)
    top.object_manager_emit_removed(path)
    top.RemoveObject(path)
    left = [p for p in nm.Get(MANAGER_IFACE, 'Checkpoints') if p != path]
    setp(nm, MANAGER_IFACE, {'Checkpoints': dbus.Array(left, signature='o')})
    return cp


def checkpoint_create(self, devices, timeout, flags):
    devices = [str(d) for d in devices]
    if flags & F_DISCONNECT_NEW and devices:
        fail('the DISCONNECT_NEW_DEVICES flag can only be used with an empty device list')
    known = [str(d) for d in self.Get(MANAGER_IFACE, 'Devices')]
    for d in devices:
        if d not in known:
            fail('device %s does not exist' % d, MANAGER_IFACE + '.UnknownDevice')
    if not devices:
        devices = known
    if flags & F_DESTROY_ALL:
        for p in list(State.checkpoints):
            checkpoint_remove(self, p)
    elif not flags & F_OVERLAP:
        for p, cp in State.checkpoints.items():
            for d in devices:
                if d in cp['devices']:
                    name = dbusmock.get_object(d).Get(DEVICE_IFACE, 'Interface')
                    fail("device '%s' is already included in checkpoint %s" % (name, p))
    State.ncp += 1
    path = dbus.ObjectPath(MANAGER_OBJ + '/Checkpoint/%d' % State.ncp)
    saved = {}
    for d in devices:
        ac = dbusmock.get_object(d).Get(DEVICE_IFACE, 'ActiveConnection')
        if ac != '/' and ac in objects:
            a = dbusmock.get_object(ac)
            conn = a.Get(ACTIVE_CONNECTION_IFACE, 'Connection')
            saved[d] = (uuid_of(conn), plain(dbusmock.get_object(conn).settings),
                        a.Get(ACTIVE_CONNECTION_IFACE, 'SpecificObject'))
        else:
            saved[d] = None
    conns = [uuid_of(p) for p in dbusmock.get_object(SETTINGS_OBJ).Get(SETTINGS_IFACE, 'Connections')]
    created = int(time.clock_gettime(time.CLOCK_BOOTTIME) * 1000)
    top = dbusmock.get_object(MAIN_OBJ)
    top.AddObject(path, CHECKPOINT_IFACE, {'Devices': dbus.Array(devices, signature='o'),
                                           'Created': dbus.Int64(created),
                                           'RollbackTimeout': dbus.UInt32(timeout)}, [])
    top.object_manager_emit_added(path)
    setp(self, MANAGER_IFACE, {'Checkpoints': dbus.Array(
        list(self.Get(MANAGER_IFACE, 'Checkpoints')) + [path], signature='o')})
    cp = {'path': path, 'devices': devices, 'saved': saved, 'connections': conns, 'flags': flags,
          'timeout': int(timeout), 'timer': None}
    State.checkpoints[str(path)] = cp
    checkpoint_schedule(cp)
    return path


def checkpoint_get(path):
    if str(path) not in State.checkpoints:
        fail('checkpoint %s does not exist' % path)
    return State.checkpoints[str(path)]


def checkpoint_destroy(self, path):
    checkpoint_get(path)
    checkpoint_remove(self, path)


def checkpoint_adjust(self, path, timeout):
    cp = checkpoint_get(path)
    cp['timeout'] = int(timeout)
    setp(dbusmock.get_object(path), CHECKPOINT_IFACE, {'RollbackTimeout': dbus.UInt32(timeout)})
    checkpoint_schedule(cp)


def checkpoint_rollback(self, path):
    checkpoint_get(path)
    cp = checkpoint_remove(self, path)
    settings_obj = dbusmock.get_object(SETTINGS_OBJ)
    result = dbus.Dictionary({}, signature='su')
    for d in cp['devices']:
        deactivate_device(self, d)
        saved = cp['saved'][d]
        if saved:
            u, settings, ap = saved
            conn = connection_by_uuid(u)
            if conn is None:
                conn = SettingsAddConnection(settings_obj, plain(settings))
            else:
                dbusmock.get_object(conn).settings = plain(settings)
                dbusmock.get_object(conn).EmitSignal(CSETTINGS_IFACE, 'Updated', '', [])
            activate(self, conn, d, ap if ap in objects else '/')
        result[d] = dbus.UInt32(0)
    if cp['flags'] & F_DELETE_NEW:
        for p in list(settings_obj.Get(SETTINGS_IFACE, 'Connections')):
            if uuid_of(p) not in cp['connections']:
                base.ConnectionDelete(dbusmock.get_object(p))
    return result


@dbus.service.method(MOCK_IFACE, in_signature='sa{sv}', out_signature='')
def SetNetwork(_self, key, how):
    '''How a network answers a join: key is an SSID in hex or a profile id;
    "lease" the DHCP lease time (0: no DHCP), "address" the address given.'''
    State.networks[str(key)] = {str(k): v for k, v in how.items()}


def load(mock, parameters):
    base.load(mock, parameters)
    nm = dbusmock.get_object(MANAGER_OBJ)
    nm.AddProperty(MANAGER_IFACE, 'PrimaryConnection', dbus.ObjectPath('/'))
    nm.AddProperty(MANAGER_IFACE, 'Checkpoints', dbus.Array([], signature='o'))
    nm.activate_connection = activate_connection
    nm.add_and_activate_connection = add_and_activate_connection
    nm.AddMethods(MANAGER_IFACE, [('CheckpointCreate', 'aouu', 'o', checkpoint_create),
                                  ('CheckpointDestroy', 'o', '', checkpoint_destroy),
                                  ('CheckpointRollback', 'o', 'a{su}', checkpoint_rollback),
                                  ('CheckpointAdjustRollbackTimeout', 'ou', '', checkpoint_adjust)])
