// The Crypt API, ASN.1 codec and X.509 classes live in this folder.
