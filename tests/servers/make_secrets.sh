#!/bin/sh
# Makes the certificates and the password file of the nginx test server, in the folder $1,
# for the user $2 with the password $3:
#   htpasswd          the user's entry for basic authentication
#   ca.pem            the test certificate authority (tests trust it through SSL_CERT_FILE)
#   server.key        one key shared by every server certificate
#   valid.pem         127.0.0.1 and localhost, signed by the test CA, valid now
#   expired.pem       the same names, signed by the test CA, expired in 2020
#   wrongname.pem     signed by the test CA for wrong-name.invalid only
# Elliptic-curve keys keep this fast: the whole script runs in a fraction of a second.
set -eu
dir=$1 user=$2 password=$3
cnf=$(cd "$(dirname "$0")" && pwd)/test_ca.cnf
cd "$dir"

printf '%s:%s\n' "$user" "$(openssl passwd -apr1 "$password")" > htpasswd

: > index.txt
echo 1000 > serial

openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout ca.key -out ca.pem -days 30 -subj "/CN=Quillet Test CA"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
openssl req -new -key server.key -out wrongname.csr -subj "/CN=wrong-name.invalid"

sign() { # csr out extensions [dates...]
  csr=$1 out=$2 ext=$3
  shift 3
  openssl ca -batch -notext -config "$cnf" -cert ca.pem -keyfile ca.key \
    -extfile "$cnf" -extensions "$ext" -in "$csr" -out "$out" "$@"
}
sign server.csr valid.pem server_names -days 30
sign server.csr expired.pem server_names -startdate 20200101000000Z -enddate 20200201000000Z
sign wrongname.csr wrongname.pem wrong_name -days 30
