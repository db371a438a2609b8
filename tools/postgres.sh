# Sourced by the scripts that run PostgreSQL's own programs (tools/pgserver,
# tools/hacluster): where they are, and how to run them as the servers' user.
# The newest installed version's programs; empty when none is installed.
pg_bin() { ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1; }

# The servers refuse to run as root: as root, the command runs as nobody.
as_server() {
  if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
  else "$@"; fi
}

# A private authority and a certificate for localhost and 127.0.0.1 signed
# by it, in the folder given (made once): ca.crt for the clients'
# sslrootcert, server.crt and server.key (readable by its owner only) for
# ssl_cert_file and ssl_key_file. The authority's key stays beside it, for
# more certificates.
make_certificates() {
  local dir=$1 key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  [ -f "$dir/server.crt" ] && return 0
  mkdir -p "$dir"
  openssl req -x509 "${key[@]}" -keyout "$dir/ca.key" -out "$dir/ca.crt" -days 825 \
    -subj "/CN=Orvellan trial authority" 2>/dev/null
  printf 'subjectAltName = DNS:localhost, IP:127.0.0.1\n' >"$dir/server.ext"
  openssl req -new "${key[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" \
    -subj "/CN=localhost" 2>/dev/null
  chmod 600 "$dir/ca.key" "$dir/server.key"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 825 -extfile "$dir/server.ext" -out "$dir/server.crt.new" 2>/dev/null
  mv "$dir/server.crt.new" "$dir/server.crt"
}

# A random password of letters and digits, for a login reached over TCP.
new_password() { openssl rand -base64 24 | tr -dc 'A-Za-z0-9' | head -c 24; }
