# nginx on 127.0.0.1 with a configuration of its own, for benchmarks and
# end-to-end runs. Source this file, then:
#   nginx_start ROOT_FOLDER WORK_FOLDER   sets NGINX_PORT and NGINX_URL
#   nginx_stop                            (also run on exit, before whatever
#                                          the caller's own exit trap does)
# NGINX_EXTRA goes into the server block, NGINX_HTTP_EXTRA into http.

# Adds a command to the EXIT trap, in front of what is there already.
add_exit_trap() {
  local command="$1" previous=""
  eval "set -- $(trap -p EXIT)"
  [ $# -ge 3 ] && previous="$3"
  case "$previous" in *"$command"*) return 0 ;; esac
  trap "$command${previous:+; $previous}" EXIT
}

nginx_start() {
  local root="$1" work="$2"
  mkdir -p "$work/tmp"
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  local port
  # Below the ports the system gives outgoing connections (32768 up).
  for port in $(shuf -i 20000-32000 -n 20); do
    cat >"$work/nginx.conf" <<CONF
$user_line
daemon on;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 512; }
http {
  access_log off;
  ${NGINX_HTTP_EXTRA:-}
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  types { }
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $root;
    ${NGINX_EXTRA:-}
  }
}
CONF
    if /usr/sbin/nginx -c "$work/nginx.conf" -p "$work" 2>>"$work/start.log"; then
      NGINX_PORT=$port
      NGINX_URL="http://127.0.0.1:$port/"
      NGINX_WORK="$work"
      add_exit_trap nginx_stop
      return 0
    fi
  done
  echo "nginx would not start; see $work/start.log" >&2
  return 1
}

nginx_stop() {
  if [ -n "${NGINX_WORK:-}" ] && [ -f "$NGINX_WORK/nginx.pid" ]; then
    /usr/sbin/nginx -c "$NGINX_WORK/nginx.conf" -p "$NGINX_WORK" -s stop 2>/dev/null || true
    NGINX_WORK=""
  fi
}
