SIEBEL_ROOT=/u01/siebsrvr
export SIEBEL_ROOT
A=${B}/lib:${C}
