#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# The air: puts w0's far end on the bridge of the network whose profile the
# daemon activated on w0, and takes it off when nothing is active. Follows
# the device's ActiveConnection on the private bus (DBUS_SYSTEM_BUS_ADDRESS),
# which changes before the first DHCP packet goes out.
#   air.py AIR_NS DEVICE PROFILE=BRIDGE...   (PROFILE may end in * for a prefix)
# Prints "ready" once it listens; one line per move.
import subprocess
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

NM = 'org.freedesktop.NetworkManager'
air, device = sys.argv[1], sys.argv[2]
bridges = dict(a.split('=', 1) for a in sys.argv[3:])

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
nm = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager'), NM)
path = nm.GetDeviceByIpIface(device)
where = [None]


def move(active):
    bridge = None
    if active and active != '/':
        try:
            props = dbus.Interface(bus.get_object(NM, active), 'org.freedesktop.DBus.Properties')
            name = str(props.Get(NM + '.Connection.Active', 'Id'))
            for pattern, br in bridges.items():
                if name == pattern or (pattern.endswith('*') and name.startswith(pattern[:-1])):
                    bridge = br
        except dbus.exceptions.DBusException:
            bridge = None
    if bridge == where[0]:
        return
    args = ['master', bridge] if bridge else ['nomaster']
    subprocess.run(['ip', '-n', air, 'link', 'set', 'dev', device + 'air'] + args, check=False)
    where[0] = bridge
    print('air:', bridge or '-', flush=True)


def changed(interface, props, invalidated):
    if interface == NM + '.Device' and 'ActiveConnection' in props:
        move(str(props['ActiveConnection']))


bus.add_signal_receiver(changed, 'PropertiesChanged', 'org.freedesktop.DBus.Properties', NM, path)
dev = dbus.Interface(bus.get_object(NM, path), 'org.freedesktop.DBus.Properties')
move(str(dev.Get(NM + '.Device', 'ActiveConnection')))
print('ready', flush=True)
GLib.MainLoop().run()
