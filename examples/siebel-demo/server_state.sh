#!/bin/sh
# The demonstration's functionality test of the Siebel Server (the
# app_ping_list of agent.xml): asks srvrmgr for the state of this server.
# Exit 0: it is running; 1: it is listed in another state; 2: srvrmgr gave
# no listing of it. The password goes to srvrmgr on its standard input, never
# on a command line. On a real installation srvrmgr runs as its owner (su),
# as svrmon runs it.
listing=$(printf '%s\n' "$XSG_SIEBEL_ADMINPASSWORD" |
    "$XSG_SIEBEL_INSTALL_ROOT/bin/srvrmgr" /q /g "$XSG_SIEBEL_GATEWAY" /e "$XSG_SIEBEL_ENTERPRISE" \
        /u "$XSG_SIEBEL_ADMINID" /s "$XSG_SIEBEL_SERVERNAME" /c "list servers show SBLSRVR_NAME,SBLSRVR_STATE") ||
    exit 2
state=$(printf '%s\n' "$listing" | awk -v server="$XSG_SIEBEL_SERVERNAME" '$1 == server { print $2; exit }')
case $state in
    Running) exit 0 ;;
    "") exit 2 ;;
    *) exit 1 ;;
esac
