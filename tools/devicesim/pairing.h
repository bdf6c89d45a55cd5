// Key and certificate material for pairing, made with OpenSSL the way a
// host makes it when it pairs with a handset: a root and a host key pair
// with their certificates, and a device certificate over the handset's
// public key, all signed by the root. The simulator never speaks TLS, so
// the material only has to be well formed for libimobiledevice to accept it.
#pragma once

#include <plist/plist.h>

#include <string>

namespace devicesim {

// A new 2048-bit RSA public key as PKCS#1 PEM ("RSA PUBLIC KEY"), the form
// lockdown's DevicePublicKey takes. Empty on failure.
std::string generate_device_public_key();

// A complete pair record: DeviceCertificate, HostCertificate,
// HostPrivateKey, RootCertificate, RootPrivateKey (PEM as data), HostID and
// SystemBUID. Returns a new dictionary the caller frees with plist_free, or
// null when device_public_key_pem is unusable or OpenSSL fails.
plist_t make_pair_record(const std::string& device_public_key_pem, const std::string& host_id,
                         const std::string& system_buid);

// A random UUID in upper case, as hosts use for HostID.
std::string random_uuid();

}  // namespace devicesim
