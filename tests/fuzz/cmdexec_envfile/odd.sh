if [ a != b ] then A="q r"; fi
if
${
$
;;=
