#!/usr/bin/python3
"""Owns org.freedesktop.secrets on the session bus and never answers a call.

Stands in for a password store that hangs (for example on a dialog nobody sees), so that a
client's time-out can be tested. Prints "ready" once the name is owned.
"""
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg direction="in" type="s"/>
      <arg direction="in" type="v"/>
      <arg direction="out" type="v"/>
      <arg direction="out" type="o"/>
    </method>
    <method name="SearchItems">
      <arg direction="in" type="a{ss}"/>
      <arg direction="out" type="ao"/>
      <arg direction="out" type="ao"/>
    </method>
  </interface>
</node>
"""

held = []  # invocations kept unanswered


def on_call(_connection, _sender, _path, _interface, _method, _parameters, invocation):
    held.append(invocation)


def on_bus(connection, _name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/secrets", info, on_call, None, None)


def on_name(_connection, _name):
    print("ready", flush=True)


def on_lost(_connection, _name):
    sys.exit("silent_secret_service: could not own org.freedesktop.secrets")


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
GLib.MainLoop().run()
