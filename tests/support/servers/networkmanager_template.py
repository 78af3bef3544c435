'''python3-dbusmock's NetworkManager template with NetworkManager's secret agents.

Load it with "python3 -m dbusmock --system --template PATH/networkmanager_template.py".
Besides the stock template it serves the AgentManager, where clients register secret
agents, and an activation that asks them for secrets as NetworkManager does: a profile
whose password NetworkManager does not keep itself (its password flags say saved by an
agent, 1, or not saved, 2) is activating until a registered agent answers GetSecrets for
the setting that holds the password; with the password the activation comes up, without
one it ends with the reason "no secrets". The profile itself never takes the secrets: they
belong to that activation alone. Every registration and every answer goes into the log.
'''
import dbus
import dbus.service
import dbusmock
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 the template's methods and names
from dbusmock.templates import networkmanager as stock

AGENT_MANAGER_PATH = '/org/freedesktop/NetworkManager/AgentManager'
AGENT_MANAGER_IFACE = 'org.freedesktop.NetworkManager.AgentManager'
AGENT_PATH = '/org/freedesktop/NetworkManager/SecretAgent'
AGENT_IFACE = 'org.freedesktop.NetworkManager.SecretAgent'

ACTIVATING, ACTIVATED, DEACTIVATED = 1, 2, 4
REASON_NO_SECRETS = 7
FLAG_AGENT_OWNED, FLAG_NOT_SAVED, FLAG_NOT_REQUIRED = 1, 2, 4
ALLOW_INTERACTION = 1

# The setting of each link type that holds the password.
PASSWORD_SETTINGS = ('gsm', 'cdma', 'pppoe', 'adsl', 'vpn')


class AgentManager(dbus.service.Object):
    '''The registered agents, in the order of their registration: (bus name, identifier).'''

    # dbusmock looks a called method up here first; these methods are the class's own.
    methods = {}
    interface = AGENT_MANAGER_IFACE

    def __init__(self, manager):
        super().__init__(manager.connection, AGENT_MANAGER_PATH)
        self.manager = manager
        self.agents = []
        manager.connection.add_signal_receiver(self.owner_changed, 'NameOwnerChanged', 'org.freedesktop.DBus')

    def add(self, sender, identifier):
        self.manager.log(f'Register {identifier}')
        self.agents = [a for a in self.agents if a[0] != sender] + [(sender, identifier)]

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature='s', out_signature='', sender_keyword='sender')
    def Register(self, identifier, sender=None):
        self.add(sender, identifier)

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature='su', out_signature='', sender_keyword='sender')
    def RegisterWithCapabilities(self, identifier, _capabilities, sender=None):
        self.add(sender, identifier)

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature='', out_signature='', sender_keyword='sender')
    def Unregister(self, sender=None):
        for agent in [a for a in self.agents if a[0] == sender]:
            self.manager.log(f'Unregister {agent[1]}')
        self.agents = [a for a in self.agents if a[0] != sender]

    # An agent whose client has left the bus is forgotten, as NetworkManager forgets it.
    def owner_changed(self, name, _old, new):
        if not new:
            self.agents = [a for a in self.agents if a[0] != name]

    @dbus.service.method(dbusmock.MOCK_IFACE, in_signature='', out_signature='as')
    def ListAgents(self):
        return [identifier for _, identifier in self.agents]


def password_setting(settings):
    '''The setting whose password an agent must give; None when NetworkManager keeps it.'''
    for name in PASSWORD_SETTINGS:
        if name in settings:
            setting = settings[name]
            if name == 'vpn':
                flags = int(setting.get('data', {}).get('password-flags', 0))
            else:
                flags = int(setting.get('password-flags', 0))
            if flags & (FLAG_AGENT_OWNED | FLAG_NOT_SAVED) and not flags & FLAG_NOT_REQUIRED:
                return name
    return None


def set_state(active, state, reason):
    obj = dbusmock.get_object(active)
    obj.props[ACTIVE_CONNECTION_IFACE]['StateReason'] = dbus.UInt32(reason)  # for the tests to read
    obj.Set(ACTIVE_CONNECTION_IFACE, 'State', dbus.UInt32(state))
    obj.EmitSignal(ACTIVE_CONNECTION_IFACE, 'StateChanged', 'uu', [dbus.UInt32(state), dbus.UInt32(reason)])


def has_password(secrets, setting):
    values = secrets.get(setting, {})
    return bool(values.get('password') or values.get('secrets', {}).get('password'))


def ask_agents(manager, active, profile, setting, agents):
    '''Asks the agents in turn for the setting's secrets, as NetworkManager does.'''
    if active not in dbusmock.get_objects() or \
            dbusmock.get_object(active).Get(ACTIVE_CONNECTION_IFACE, 'State') != ACTIVATING:
        return  # taken down meanwhile
    if not agents:
        set_state(active, DEACTIVATED, REASON_NO_SECRETS)
        return
    (sender, identifier), rest = agents[0], agents[1:]

    def answered(secrets):
        manager.log(f'GetSecrets answered by {identifier}: {secrets!r}')
        if has_password(secrets, setting):
            set_state(active, ACTIVATED, 0)
        else:
            ask_agents(manager, active, profile, setting, rest)

    def refused(error):
        manager.log(f'GetSecrets refused by {identifier}: {error.get_dbus_name()}')
        ask_agents(manager, active, profile, setting, rest)

    agent = manager.connection.get_object(sender, AGENT_PATH, introspect=False)
    agent.GetSecrets(dbusmock.get_object(profile).settings, dbus.ObjectPath(profile), setting, dbus.Array([], 's'),
                     dbus.UInt32(ALLOW_INTERACTION), dbus_interface=AGENT_IFACE, signature='a{sa{sv}}osasu',
                     reply_handler=answered, error_handler=refused)


def activate_connection(self, conn, dev, ap):
    setting = password_setting(dbusmock.get_object(conn).settings)
    if setting is None:
        return stock.activate_connection(self, conn, dev, ap)
    existing = self.Get(MANAGER_IFACE, 'ActiveConnections')
    name = next(str(n) for n in range(len(existing) + 1) if f'{MANAGER_OBJ}/ActiveConnection/{n}' not in existing)
    devices = [] if str(dev) == '/' else [dev]
    active = dbus.ObjectPath(stock.AddActiveConnection(self, devices, conn, ap, name, ACTIVATING))
    ask_agents(self, active, conn, setting, list(self.agent_manager.agents))
    return active


def load(mock, parameters):
    stock.load(mock, parameters)
    manager = dbusmock.get_object(MANAGER_OBJ)
    manager.activate_connection = activate_connection
    manager.agent_manager = AgentManager(manager)
