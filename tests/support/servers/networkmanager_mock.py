#!/usr/bin/python3
"""Drives the mock NetworkManager (networkmanager_template.py) on the system bus that
DBUS_SYSTEM_BUS_ADDRESS names; one command a run, its answer on standard output.

  wait                          waits (at most 10 s) until NetworkManager is on the bus
  add-profile TYPE ID [FLAGS]   adds a connection profile of that link type, with the
                                password flags FLAGS (by default NetworkManager keeps the
                                password); prints its path
  profiles                      prints the profiles' paths, one a line
  settings PROFILE              prints the profile's settings
  agents                        prints the identifiers of the registered secret agents
  state ACTIVE                  prints an active connection's state and the reason of its last change
  activate PROFILE              activates the profile as a client of NetworkManager would
  hold-activations              ActivateConnection leaves the new active connection activating
  delay-activations SECONDS     ActivateConnection answers only after the time
  refuse-activations TEXT       ActivateConnection fails with PermissionDenied and the text
  set-state ACTIVE STATE REASON sets an active connection's state, with its StateChanged signal
  set-ip4 ACTIVE ADDRESS        gives an active connection an IPv4 configuration
  calls OBJECT METHOD           prints the arguments of each call of the method, one a line
  active                        prints the active connections' paths, one a line
"""
import sys
import time
import uuid

import dbus

NM = 'org.freedesktop.NetworkManager'
NM_PATH = '/org/freedesktop/NetworkManager'
SETTINGS_PATH = NM_PATH + '/Settings'
ACTIVE_IFACE = NM + '.Connection.Active'
CONNECTION_IFACE = NM + '.Settings.Connection'
MOCK = 'org.freedesktop.DBus.Mock'

bus = dbus.SystemBus()


def mock(path):
    return dbus.Interface(bus.get_object(NM, path), MOCK)


def wait():
    for _ in range(200):
        if bus.name_has_owner(NM):
            return
        time.sleep(0.05)
    sys.exit('NetworkManager did not appear on the bus')


# The settings of a profile of each link type, as NetworkManager gives them.
def profile_settings(link_type, name, flags):
    settings = {'connection': {'id': name, 'uuid': str(uuid.uuid4()), 'type': link_type}}
    if link_type == 'gsm':
        settings['gsm'] = {'apn': 'internet', 'username': 'stored-user', 'password-flags': dbus.UInt32(int(flags or 0))}
    elif link_type == 'pppoe':
        settings['pppoe'] = {'username': 'stored-user', 'password-flags': dbus.UInt32(int(flags or 0))}
        settings['802-3-ethernet'] = {}
    elif link_type == 'vpn':
        data = {'remote': 'vpn.example.org'}
        if flags:
            data['password-flags'] = flags
        settings['vpn'] = {'service-type': 'org.freedesktop.NetworkManager.openvpn',
                           'data': dbus.Dictionary(data, signature='ss')}
    elif link_type == '802-11-wireless':
        settings['802-11-wireless'] = {'ssid': dbus.ByteArray(b'office'), 'mode': 'infrastructure'}
    elif link_type == '802-3-ethernet':
        settings['802-3-ethernet'] = {}
    return settings


def add_profile(link_type, name, flags=None):
    settings = dbus.Interface(bus.get_object(NM, SETTINGS_PATH), NM + '.Settings')
    path = settings.AddConnection(profile_settings(link_type, name, flags))
    # A settings update as NetworkManager takes it, in memory or to disk alike.
    mock(path).AddMethod(CONNECTION_IFACE, 'Update2', 'a{sa{sv}}ua{sv}', 'a{sv}',
                         'self.ConnectionUpdate(self, args[0]); ret = {}')
    print(path)


def profiles():
    for path in dbus.Interface(bus.get_object(NM, SETTINGS_PATH), NM + '.Settings').ListConnections():
        print(path)


def settings(profile):
    print(repr(dbus.Interface(bus.get_object(NM, profile), CONNECTION_IFACE).GetSettings()))


def agents():
    for identifier in mock(NM_PATH + '/AgentManager').ListAgents():
        print(identifier)


def state(active):
    props = bus.get_object(NM, active).GetAll(ACTIVE_IFACE, dbus_interface=dbus.PROPERTIES_IFACE)
    print(props['State'], props.get('StateReason', ''))


def activate(profile):
    dbus.Interface(bus.get_object(NM, NM_PATH), NM).ActivateConnection(profile, '/', '/')


def hold_activations():
    mock(NM_PATH).AddMethod(NM, 'ActivateConnection', 'ooo', 'o',
                            'ret = self.AddActiveConnection([], args[0], args[2], str(len(objects)), 1)')


def delay_activations(seconds):
    mock(NM_PATH).AddMethod(NM, 'ActivateConnection', 'ooo', 'o',
                            'import time; time.sleep(%s); ret = self.activate_connection(self, *args)' % float(seconds))


def refuse_activations(text):
    mock(NM_PATH).AddMethod(NM, 'ActivateConnection', 'ooo', 'o',
                            'raise dbus.exceptions.DBusException(%r, name="%s.PermissionDenied")' % (text, NM))


def set_state(active, state, reason):
    mock(NM_PATH).SetProperty(active, ACTIVE_IFACE, 'State', dbus.UInt32(int(state), variant_level=1))
    mock(active).EmitSignal(ACTIVE_IFACE, 'StateChanged', 'uu', [dbus.UInt32(int(state)), dbus.UInt32(int(reason))])


def set_ip4(active, address):
    config = active.replace('ActiveConnection', 'IP4Config')
    props = {'AddressData': dbus.Array([dbus.Dictionary({'address': address, 'prefix': dbus.UInt32(24)}, signature='sv')],
                                       signature='a{sv}'),
             'Addresses': dbus.Array([], signature='au'),
             'Gateway': ''}
    mock(NM_PATH).AddObject(config, NM + '.IP4Config', props, [])
    mock('/org/freedesktop').EmitSignal('org.freedesktop.DBus.ObjectManager', 'InterfacesAdded', 'oa{sa{sv}}',
                                        [dbus.ObjectPath(config), {NM + '.IP4Config': props}])
    mock(active).AddProperty(ACTIVE_IFACE, 'Ip4Config', dbus.ObjectPath(config))
    mock(NM_PATH).SetProperty(active, ACTIVE_IFACE, 'Ip4Config', dbus.ObjectPath(config, variant_level=1))


def calls(path, method):
    for _, args in mock(path).GetMethodCalls(method):
        print(repr(args))


def active():
    for path in bus.get_object(NM, NM_PATH).Get(NM, 'ActiveConnections', dbus_interface=dbus.PROPERTIES_IFACE):
        print(path)


COMMANDS = {'wait': wait, 'add-profile': add_profile, 'profiles': profiles, 'settings': settings,
            'agents': agents, 'state': state, 'activate': activate,
            'hold-activations': hold_activations, 'delay-activations': delay_activations,
            'refuse-activations': refuse_activations, 'set-state': set_state, 'set-ip4': set_ip4,
            'calls': calls, 'active': active}

if __name__ == '__main__':
    COMMANDS[sys.argv[1]](*sys.argv[2:])
