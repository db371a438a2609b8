"""The pieces of tools/hacluster (a highly available cluster on this
machine) and of tools/netlab (the same cluster on hosts made as network
namespaces): processes and waits shared by both, then each tool's own
modules, netlab's named lab_*."""
