// The signature section of a list, the keys of ListKey and the SHA-256
// fields, on texts made and damaged by hand.
#include "engine/list/ListSignature.h"
#include "engine/list/UpdateList.h"
#include "platform/Signatures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

const std::string kList = "[settings]\r\nRev|3\r\nModHosts|0\r\n[/settings]\r\n"
                          "[files_critical]\r\n" +
                          std::string(64, 'a') + "|a.txt|" + std::string(32, 'b') +
                          "|1\r\n[/files_critical]\r\n";

// Makes a new key pair for each object, so two signers hold different keys. Sign appends the
// signature section to the text it covers. Setting gives the public key in the form ParseListKeys
// reads, while keys.publicKey is the raw form that verification takes.
struct Signer {
    platform::SigningKeys keys = platform::NewSigningKeys();
    std::string Sign(const std::string& text) const {
        return text + SignatureSection(text, keys.secretKey, "\r\n");
    }
    std::string Setting() const { return FormatPublicKey(keys.publicKey); }
};

// Returns the message of the refusal, or an empty string when the list is accepted. Exceptions of
// another type are not caught and fail the test.
std::string Refusal(const std::string& text, const std::vector<std::string>& keys) {
    try {
        VerifyListSignature(text, keys);
        return "";
    } catch (const EListSignature& e) {
        return e.what();
    }
}

TEST(ListSignature, AcceptsOnlyTheWholeListSignedByAKnownKey) {
    const Signer signer, other;
    const std::string good = signer.Sign(kList);
    const size_t opening = good.find("[signature]");
    const std::string block = good.substr(opening);
    // The opening line and its CR LF take 13 characters, so this is the signature line without its
    // line end: form, key in base64 and signature, parted by bars. The damaged sections below are
    // built from it; substr(7) there drops the form name ed25519.
    const std::string line = block.substr(13, block.find("\r\n", 13) - 13);
    std::string edited = good;
    // The signed text stands at the start of good, so an offset found in kList fits here too; 4
    // past the start of Rev|3 is the digit.
    edited[kList.find("Rev|3") + 4] = '9';
    const std::string key = signer.keys.publicKey;
    // Cutting 14 characters takes off exactly the closing line with its CR LF. The signature
    // header counts only outside other sections and before a byte 26; otherwise the list is
    // refused as unsigned, not as badly signed.
    struct Case {
        const char* name;
        std::string text;
        const char* why; // empty: accepted
    } cases[] = {
        {"signed", good, ""},
        {"LF line ends and blank lines around",
         signer.Sign("\n[settings]\nRev|1\n[/settings]\n\n") + "\n\n", ""},
        {"unsigned", kList, "carries no signature"},
        {"edited by one byte after signing", edited, "changed after it was signed"},
        {"cut short", good.substr(0, good.size() - 14), "cut short"},
        {"the section twice", good + block, "goes on after"},
        {"two signature lines",
         kList + "[signature]\r\n" + line + "\r\n" + line + "\r\n[/signature]\r\n",
         "more than one line"},
        {"an empty section", kList + "[signature]\r\n[/signature]\r\n", "empty"},
        {"closing before opening", kList + "[/signature]\r\n" + line + "\r\n[signature]\r\n",
         "cut short"},
        {"anything after it", good + "[files_normal]\r\nx|y|1\r\n[/files_normal]\r\n",
         "goes on after"},
        {"an unknown form", kList + "[signature]\r\nrsa" + line.substr(7) + "\r\n[/signature]\r\n",
         "form not known"},
        {"a signature that is not base64",
         kList + "[signature]\r\ned25519|" + platform::ToBase64(key) + "|!!!\r\n[/signature]\r\n",
         "not 64 bytes"},
        {"a short key",
         kList + "[signature]\r\ned25519|AAAA|" + line.substr(line.rfind('|') + 1) +
             "\r\n[/signature]\r\n",
         "not 32 bytes"},
        {"inside an unclosed section", "[files_normal]\r\n" + good, "carries no signature"},
        {"behind a byte 26", kList + "\x1a" + good.substr(kList.size()), "carries no signature"},
        {"signed by another key", other.Sign(kList), "does not hold"},
    };
    for (const Case& c : cases)
        EXPECT_NE(Refusal(c.text, {key}).find(c.why), std::string::npos)
            << c.name << ": " << Refusal(c.text, {key});
}

// Two keys bring in a new one: lists signed with either are taken.
TEST(ListSignature, EitherOfTwoKeys) {
    const Signer oldKey, newKey;
    // The comma and the blank after it part the keys together, without an empty key between them.
    const std::vector<std::string> keys = ParseListKeys(oldKey.Setting() + ", " + newKey.Setting());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(Refusal(oldKey.Sign(kList), keys), "");
    EXPECT_EQ(Refusal(newKey.Sign(kList), keys), "");
    // A third signer, whose key is not in the setting, must still be refused.
    EXPECT_NE(Refusal(Signer().Sign(kList), keys), "");
}

TEST(ListKey, OneOrTwoKeysOfTheRightForm) {
    const std::string a = Signer().Setting(), b = Signer().Setting(), c = Signer().Setting();
    // An empty or blank setting gives no keys and no error. In base64, 32 bytes take 44
    // characters, so a key cut by 4 holds just 30 bytes; substr(8) removes the prefix ed25519: and
    // leaves the bare base64.
    struct Case {
        std::string setting;
        size_t keys; // refused when `why` is set
        const char* why;
    } cases[] = {
        {"", 0, ""},
        {"  ", 0, ""},
        {a, 1, ""},
        {a + " " + b, 2, ""},
        {a + "," + b, 2, ""},
        {a + " " + b + " " + c, 0, "more than 2"},
        {a.substr(0, a.size() - 4), 0, "not 32 bytes"},
        {"ed25519:" + platform::ToBase64(std::string(31, 'k')), 0, "not 32 bytes"},
        {a.substr(8), 0, "does not begin with ed25519:"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.setting);
        if (*k.why) {
            try {
                ParseListKeys(k.setting);
                ADD_FAILURE() << "accepted";
            } catch (const EListSignature& e) {
                EXPECT_NE(std::string(e.what()).find(k.why), std::string::npos) << e.what();
            }
        } else {
            EXPECT_EQ(ParseListKeys(k.setting).size(), k.keys);
        }
    }
}

TEST(Sha256Fields, EveryFileEntryOfASignedListCarriesOne) {
    const std::string sha(64, 'a'), md5(32, 'b');
    // The digest must be 64 characters in lower case: upper case, 63 and 65 characters are
    // refused, and so is an entry of three fields, which has no place for it.
    struct Case {
        std::string entry;
        bool good;
    } cases[] = {
        {sha + "|a.txt|" + md5 + "|1", true},
        {"a.txt|" + md5 + "|1", false},
        {std::string(64, 'A') + "|a.txt|" + md5 + "|1", false},
        {sha.substr(1) + "|a.txt|" + md5 + "|1", false},
        {sha + "0|a.txt|" + md5 + "|1", false},
    };
    // File entries and the self entry are held to the same rule, so the cases run in all three
    // sections.
    for (const Case& c : cases)
        for (const char* section : {"files_critical", "files_normal", "self"}) {
            TListFile reader = TListFile::FromText("[" + std::string(section) + "]\n" + c.entry +
                                                   "\n[/" + section + "]\n");
            if (c.good)
                EXPECT_NO_THROW(RequireSha256Fields(reader)) << c.entry;
            else
                EXPECT_THROW(RequireSha256Fields(reader), EListSignature) << section << c.entry;
        }
}

TEST(Sha256, TheStandardsVectors) {
    EXPECT_EQ(platform::Sha256Hex("", 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Feeding the text in two pieces must give the digest of abc as a whole.
    platform::Sha256 sha;
    sha.Update("a", 1);
    sha.Update("bc", 2);
    EXPECT_EQ(sha.FinishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace qm
