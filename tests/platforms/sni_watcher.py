#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher (the service a desktop's panel runs for
StatusNotifierItem trays) and what its panel does with an item, on the session
bus in DBUS_SESSION_BUS_ADDRESS. Needs Debian's python3-gi.

    sni_watcher.py                  owns org.kde.StatusNotifierWatcher, says a
                                    host is registered (what Qt asks before it
                                    makes a D-Bus tray icon) and prints one JSON
                                    line per happening: {"ready": true} once the
                                    name is owned, {"item": SERVICE, "sender":
                                    UNIQUE_NAME} for each item that registers,
                                    {"gone": SERVICE} when its owner leaves.
                                    Ends when its standard input closes or on
                                    SIGTERM.
    sni_watcher.py menu SERVICE     opens the item's menu as a panel does
                                    (AboutToShow, then GetLayout) and prints
                                    {label: {id, enabled, checked}} as JSON
    sni_watcher.py click SERVICE LABEL   chooses that menu entry
    sni_watcher.py activate SERVICE      a plain click on the icon
"""
import json
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = {}  # service name -> the unique name that registered it
loop = GLib.MainLoop()


def say(**what):
    print(json.dumps(what), flush=True)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # An item may give an object path instead of a service name.
        if service.startswith("/"):
            service = sender
        items[service] = sender
        invocation.return_value(None)
        conn.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        say(item=service, sender=sender)
        watch_owner(conn, service)
    elif method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_property(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", list(items))
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if prop == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def watch_owner(conn, service):
    def vanished(_conn, name):
        if items.pop(name, None) is not None:
            say(gone=name)

    Gio.bus_watch_name_on_connection(conn, service, Gio.BusNameWatcherFlags.NONE, None, vanished)


def on_bus(conn, _name):
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object(PATH, info.interfaces[0], on_call, on_property, None)


ITEM_PATH = "/StatusNotifierItem"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def call(conn, service, path, iface, method, args, reply):
    return conn.call_sync(service, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                          Gio.DBusCallFlags.NONE, 10000, None).unpack()


def menu_path(conn, service):
    return call(conn, service, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (ITEM, "Menu")), "(v)")[0]


def menu_entries(conn, service):
    path = menu_path(conn, service)
    call(conn, service, path, MENU, "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
    _revision, (_root, _props, children) = call(conn, service, path, MENU, "GetLayout",
                                                GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    entries = {}
    for (ident, props, _sub) in children:
        entries[props.get("label", "")] = {
            "id": ident,
            "enabled": props.get("enabled", True),
            "checked": props.get("toggle-state", 0) == 1,
        }
    return path, entries


def client(command, service, rest):
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if command == "menu":
        print(json.dumps(menu_entries(conn, service)[1]))
    elif command == "click":
        path, entries = menu_entries(conn, service)
        call(conn, service, path, MENU, "Event",
             GLib.Variant("(isvu)", (entries[rest[0]]["id"], "clicked", GLib.Variant("i", 0), 0)), None)
        try:
            call(conn, service, path, MENU, "Event", GLib.Variant("(isvu)", (0, "closed", GLib.Variant("i", 0), 0)), None)
        except GLib.Error:
            pass  # "Quit" ends the item's owner before the menu closes
    elif command == "activate":
        call(conn, service, ITEM_PATH, ITEM, "Activate", GLib.Variant("(ii)", (0, 0)), None)
    else:
        sys.exit("unknown command " + command)


def main():
    if len(sys.argv) > 2:
        client(sys.argv[1], sys.argv[2], sys.argv[3:])
        return
    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda *_: say(ready=True), lambda *_: (say(error="name not owned"), loop.quit()))
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN | GLib.IOCondition.ERR,
                      lambda *_: loop.quit() or False)
    loop.run()


if __name__ == "__main__":
    main()
