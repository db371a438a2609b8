"""The bed's hosts and links: a network namespace for each host, joined by
a bridge in a namespace of its own; site b's second path through
vde_switch and wirefilter for the delay; nftables tables for partitions."""
import os
import subprocess

from .lab_layout import DATABASES, DELAY, DELAYED_SITE, SITES, address, mac, run
from .processes import wait_until


class Network:
    def ns(self, host):
        return "%s-%s" % (self.tag, host)

    def net(self):
        return self.ns("net")

    def in_ns(self, host, *args):
        return ["ip", "netns", "exec", self.ns(host)] + list(args)

    def make_network(self):
        hosts = DATABASES + SITES
        for name in ["net"] + hosts:
            run(["ip", "netns", "add", self.ns(name)])
            self.namespaces.append(self.ns(name))
            run(["ip", "-n", self.ns(name), "link", "set", "lo", "up"])
        n = self.net()
        run(["ip", "-n", n, "link", "add", "br0", "type", "bridge"])
        run(["ip", "-n", n, "link", "set", "br0", "up"])
        for host in hosts:
            link = "v-" + host
            run(["ip", "-n", n, "link", "add", link, "type", "veth", "peer", "name", "eth0",
                 "netns", self.ns(host)])
            run(["ip", "-n", self.ns(host), "link", "set", "eth0", "address", mac(host)])
            run(["ip", "-n", self.ns(host), "addr", "add", address(host) + "/24", "dev", "eth0"])
            run(["ip", "-n", self.ns(host), "link", "set", "eth0", "up"])
            run(["ip", "-n", n, "link", "set", link, "master", "br0", "up"])
            for other in hosts:
                if other != host:
                    run(["ip", "-n", self.ns(host), "neigh", "replace", address(other), "lladdr",
                         mac(other), "dev", "eth0", "nud", "permanent"])
        self.make_delay_path(DELAYED_SITE)

    def make_delay_path(self, host):
        # The site's link moves (when the delay is on) to a bridge of its
        # own with tap A; vde_switch joins A to wirefilter, which joins it to
        # tap B on the network's bridge: every frame each way is delayed.
        n = self.net()
        a, b, bridge = "ta-" + host, "tb-" + host, "br-" + host
        run(["ip", "-n", n, "tuntap", "add", "dev", a, "mode", "tap"])
        run(["ip", "-n", n, "tuntap", "add", "dev", b, "mode", "tap"])
        run(["ip", "-n", n, "link", "add", bridge, "type", "bridge"])
        run(["ip", "-n", n, "link", "set", bridge, "up"])
        run(["ip", "-n", n, "link", "set", a, "master", bridge, "up"])
        run(["ip", "-n", n, "link", "set", b, "master", "br0", "up"])
        folder = os.path.join(self.folder, "vde-" + host)
        switch = os.path.join(folder, "switch")
        os.makedirs(folder)
        with open(os.path.join(folder, "vde_switch.log"), "w") as out:
            subprocess.run(["ip", "netns", "exec", n, "vde_switch", "--daemon", "--hub", "--tap", a,
                            "--sock", switch, "--pidfile", os.path.join(folder, "vde_switch.pid")],
                           stdin=subprocess.DEVNULL, stdout=out, stderr=out, check=True, timeout=30)
        wire_pid = os.path.join(folder, "wirefilter.pid")
        with open(os.path.join(folder, "wirefilter.log"), "w") as out:
            subprocess.run(["ip", "netns", "exec", n, "setsid", "-f", "sh", "-c",
                            'echo $$ >"$1"; sleep infinity | wirefilter -v "$2:tap://$3" -d "$4"',
                            "sh", wire_pid, switch, b, DELAY],
                           stdin=subprocess.DEVNULL, stdout=out, stderr=out, check=True, timeout=30)
        wait_until(lambda: os.path.exists(wire_pid), 10, 0.05)

    def set_delay(self, host, on):
        bridge = ("br-" + host) if on else "br0"
        run(["ip", "-n", self.net(), "link", "set", "v-" + host, "master", bridge])

    def nft(self, host, table, rules):
        # One table per fault, dropped whole when the fault is healed.
        script = "table inet %s {\n chain input { type filter hook input priority 0; policy accept;\n%s }\n" \
                 " chain output { type filter hook output priority 0; policy accept;\n%s }\n}\n" % (
                     table, "".join("  %s drop\n" % r[0] for r in rules),
                     "".join("  %s drop\n" % r[1] for r in rules))
        run(["ip", "netns", "exec", self.ns(host), "nft", "-f", "-"], input=script)

    def unnft(self, host, table):
        run(["ip", "netns", "exec", self.ns(host), "nft", "delete", "table", "inet", table], check=False)
