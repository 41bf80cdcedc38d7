if [ "${B}" = "/b" ]; then
X=1
else
X=2
fi
# PATH=/evil
PATH=${PATH}:/x # comment
