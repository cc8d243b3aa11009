#include "packages/testing/office_keys.h"

namespace korvel::packages::testing {

const OfficeKeyPair& OfficeKeys() {
  static const OfficeKeyPair keys = GenerateOfficeKeyPair();
  return keys;
}

const OfficeKeyPair& StrangerKeys() {
  static const OfficeKeyPair keys = GenerateOfficeKeyPair();
  return keys;
}

const SignatureSigner& OfficeSigner() {
  static const SignatureSigner signer(OfficeKeys().private_pem);
  return signer;
}

const SignatureSigner& StrangerSigner() {
  static const SignatureSigner signer(StrangerKeys().private_pem);
  return signer;
}

const SignatureVerifier& OfficeVerifier() {
  static const Ed25519SignatureVerifier verifier(OfficeKeys().public_pem);
  return verifier;
}

const char* const kRsaPrivatePem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBAK4MSXcDF5Lo1n63\n"
    "XsosH7ELlLi9G+CkejFvth3Dykp6CISwI1AUt0iQktzh2chUS+Y4THYf+sNUrNf/\n"
    "8bS0u0vvMNToYoskTfx9rCeL+Lvo9BKYZSPhwmhAHO1gVA/DPpsCVSp02P7pyk7y\n"
    "NJ4+HPSvYPWqT5sIMbxByzLBvd/lAgMBAAECgYAzIW7vpJvnT7m7zjjtodrJk0Jk\n"
    "p0GqVAeFwHC6+8rQ6FraSDiHjR5vFfHfLAZjwMfvYTitNyXe/mAssIccdD/VSZrK\n"
    "ZMRYoWGBVjr0sB9ojrM3oYJ1oFrTnNBkfJS0lC0x8B+MWv0dUc+R10iXAaA4uOv5\n"
    "cwDLfNgta2x6TDrrIQJBAOMu7GFEc8FNL02KANsE+M1m+dBXFGF2gsKSe7q5ZJda\n"
    "Qk6Jq7psrFxINvSeieU/hGNcfhI9soMKDjefWESMIjkCQQDEH/VucUUQdLLdPQLs\n"
    "GCVeRtHY+vb8EZq91HZXSNNlNBW5FJtZRY8G3jQ/c7eWRAtLOUNde1Sqmk57bvBM\n"
    "pTsNAkEA0cgRpNvV3AiPBpXJpnVX3iwZwIW4nysVIeCr+keZmJ1THzzHY9VX77sL\n"
    "bCU9hoB5mlrdW7C3N4PAjyJIGrwgGQJAItJZzUYnMQjHSSiwACM5X0fLsm68s3yc\n"
    "sN+sM0sm3W0l/jp+apdDEcEaHbn5+qASMUT1hP+ExNWo4ZmM6M7dcQJADlq+X37P\n"
    "bl0mD1Dxx6uJ6kvncc/YWovD4kZS0cUuTYpiUgk3BE13+saIAuDjKkXNTemHjcay\n"
    "W/KL+TXCNBuxDw==\n"
    "-----END PRIVATE KEY-----\n";

const char* const kRsaPublicPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCuDEl3AxeS6NZ+t17KLB+xC5S4\n"
    "vRvgpHoxb7Ydw8pKegiEsCNQFLdIkJLc4dnIVEvmOEx2H/rDVKzX//G0tLtL7zDU\n"
    "6GKLJE38fawni/i76PQSmGUj4cJoQBztYFQPwz6bAlUqdNj+6cpO8jSePhz0r2D1\n"
    "qk+bCDG8Qcsywb3f5QIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

}  // namespace korvel::packages::testing
