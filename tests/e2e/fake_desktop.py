"""The desktop's side on the session bus, faked in the test process: a notification daemon
that records what it is asked to show, and a StatusNotifierWatcher that doubles as the tray
host, reading an item's properties and menu and clicking them."""
from gi.repository import Gio, GLib

from harness import START_TIMEOUT, STEP_TIMEOUT, wait_until

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
  </interface>
</node>
"""

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg direction="in" type="s" name="service"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg direction="in" type="s" name="service"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
CALL_TIMEOUT_MS = STEP_TIMEOUT * 1000


def own_name(connection, name):
    owned = {}
    Gio.bus_own_name_on_connection(
        connection, name, Gio.BusNameOwnerFlags.NONE,
        lambda *_: owned.setdefault("state", "owned"),
        lambda *_: owned.setdefault("state", "lost"))
    state = wait_until(lambda: owned.get("state"), STEP_TIMEOUT, f"the bus name {name}")
    if state != "owned":
        raise AssertionError(f"could not own {name} on the session bus")


class NotificationDaemon:
    def __init__(self, connection):
        self.shown = []  # (summary, body)
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
        connection.register_object("/org/freedesktop/Notifications", info, self.on_call)
        own_name(connection, "org.freedesktop.Notifications")

    def on_call(self, _connection, _sender, _path, _interface, method, parameters, invocation):
        if method == "Notify":
            _app, _replaces, _icon, summary, body, _actions, _hints, _expire = parameters.unpack()
            self.shown.append((summary, body))
            invocation.return_value(GLib.Variant("(u)", (len(self.shown),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "vantu-e2e", "1", "1.2")))
        else:
            invocation.return_value(None)


class TrayItem:
    """A registered StatusNotifierItem as the host sees it."""

    def __init__(self, connection, sender, service):
        self.connection = connection
        self.sender = sender
        if service.startswith("/"):
            self.bus_name, self.path = sender, service
        else:
            self.bus_name, self.path = service, "/StatusNotifierItem"

    def call(self, path, interface, method, parameters, reply_type):
        return self.connection.call_sync(self.bus_name, path, interface, method, parameters,
                                         GLib.VariantType(reply_type), Gio.DBusCallFlags.NONE,
                                         CALL_TIMEOUT_MS, None).unpack()

    def properties(self):
        (values,) = self.call(self.path, "org.freedesktop.DBus.Properties", "GetAll",
                              GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")
        return values

    def activate(self):
        self.call(self.path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (10, 10)), "()")

    def menu(self):
        """The top-level menu entries: dicts with the dbusmenu id, type, label and enabled."""
        menu_path = self.properties()["Menu"]

        def layout():
            try:
                return self.call(menu_path, MENU_INTERFACE, "GetLayout",
                                 GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
            except GLib.Error:
                return None  # the menu server exports itself a moment after the item

        _revision, (_root, _props, children) = wait_until(layout, STEP_TIMEOUT,
                                                          "the tray menu layout")
        entries = []
        for child_id, props, _grandchildren in children:
            entries.append({"id": child_id, "type": props.get("type", "standard"),
                            "label": props.get("label", ""),
                            "enabled": props.get("enabled", True)})
        return entries

    def click(self, label):
        """Sends the host's "clicked" event for the menu entry shown with this label."""
        matches = [entry for entry in self.menu() if entry["label"] == label]
        if len(matches) != 1:
            raise AssertionError(f"no single menu entry labelled {label!r}")
        menu_path = self.properties()["Menu"]
        self.call(menu_path, MENU_INTERFACE, "Event",
                  GLib.Variant("(isvu)", (matches[0]["id"], "clicked", GLib.Variant("i", 0), 0)),
                  "()")


class TrayHost:
    """The StatusNotifierWatcher; it keeps every registration in arrival order."""

    def __init__(self, connection):
        self.connection = connection
        self.items = []
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        connection.register_object("/StatusNotifierWatcher", info, self.on_call,
                                   self.on_property)
        own_name(connection, "org.kde.StatusNotifierWatcher")

    def on_call(self, _connection, sender, _path, _interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = parameters.unpack()
            self.items.append(TrayItem(self.connection, sender, service))
            invocation.return_value(None)
            self.connection.emit_signal(None, "/StatusNotifierWatcher",
                                        "org.kde.StatusNotifierWatcher",
                                        "StatusNotifierItemRegistered",
                                        GLib.Variant("(s)", (service,)))
        else:
            invocation.return_value(None)

    def on_property(self, _connection, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [item.bus_name for item in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def registrations_of(self, pid):
        """The items registered by the process pid (its item names carry the pid)."""
        return [item for item in self.items if f"-{pid}-" in item.bus_name]

    def final_registrations_of(self, pid):
        """The items the ended process pid registered, all of them: the bus lets go of a
        connection only after passing on what it sent, and what it passed on to this connection
        comes before the answers to the calls that find it gone."""
        def bus(method, parameters, reply_type):
            return self.connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                parameters, GLib.VariantType(reply_type), Gio.DBusCallFlags.NONE,
                CALL_TIMEOUT_MS, None).unpack()[0]

        def connected():
            for name in bus("ListNames", None, "(as)"):
                if not name.startswith(":"):
                    continue
                try:
                    if bus("GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                           "(u)") == pid:
                        return True
                except GLib.Error:
                    pass  # gone meanwhile
            return False

        wait_until(lambda: not connected(), STEP_TIMEOUT, f"the bus to let go of process {pid}")
        context = GLib.MainContext.default()
        for _ in range(100):
            if not context.iteration(False):
                break
        return self.registrations_of(pid)

    def wait_item(self, pid, after=0, timeout=START_TIMEOUT):
        """The process's latest item, once it has registered more than `after` times."""
        wait_until(lambda: len(self.registrations_of(pid)) > after, timeout,
                   f"a tray item of process {pid}")
        return self.registrations_of(pid)[-1]


class FakeDesktop:
    def __init__(self):
        self.connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.notifications = NotificationDaemon(self.connection)
        self.tray = TrayHost(self.connection)
