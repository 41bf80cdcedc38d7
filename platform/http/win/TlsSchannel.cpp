// Tls over SChannel, the system's TLS on Windows: see Tls.h. The session
// keeps the bytes received and the records to send in its own buffers; the
// security package only transforms them (InitializeSecurityContext and
// AcceptSecurityContext for the handshake, EncryptMessage and
// DecryptMessage for data).
//
// A client session validates the server's certificate itself once the
// handshake is done (the package is told not to): with WBS1_CA_FILE the
// chain must end at one of that file's certificates, whatever the system
// trusts; without it, at a root the system trusts. Then the certificate
// must name the host: the system's SSL policy for a DNS name, the
// certificate's IP address entries for an address.
//
// The listener's key is imported from its PEM file (PKCS#8) into the
// user's key storage under a name of its own, because the security package
// opens keys by name; the name is deleted again when the port closes.
#define SECURITY_WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <ncrypt.h>
#include <schannel.h>
#include <security.h>
#include <wininet.h>  // the SECURITY_FLAG_IGNORE_ flags of the SSL chain policy
#include <wincrypt.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "process/win/WideText.h"
#include "platform/baseservices/zvw.h"
#include "platform/http/Tls.h"

namespace wbs1 {

namespace {

// The security package's calls. Through its own table: the one place a
// test could put another in.
PSecurityFunctionTableW sspi() {
    // Fetched once, on the first call. The table belongs to the system and is not freed.
    static PSecurityFunctionTableW table = InitSecurityInterfaceW();
    return table;
}

std::string statusText(SECURITY_STATUS status) {
    std::string text = WideText::systemMessage((unsigned long)status);
    char code[16];
    // The cast to unsigned makes a negative status print as eight hex digits: SEC_E_INVALID_TOKEN
    // gives 80090308.
    snprintf(code, sizeof code, "%08lx", (unsigned long)status);
    return text.empty() ? std::string("status ") + code : text + " (" + code + ")";
}

// A file's bytes; false when it cannot be read.
bool readFile(const char* path, std::string* bytes) {
    std::ifstream in(std::filesystem::path(WideText::wide(path)), std::ios::binary);
    if (!in) return false;
    std::stringstream all;
    // For an empty file this sets the fail bit of all, not of in. Such a file therefore counts as
    // read, with no bytes, and the callers then find no PEM block in it.
    all << in.rdbuf();
    *bytes = all.str();
    return !in.bad();
}

// The DER bytes of every PEM block of that label ("CERTIFICATE", "PRIVATE
// KEY") in text, in order.
std::vector<std::string> pemBlocks(const std::string& text, const std::string& label) {
    std::vector<std::string> blocks;
    // The dashes make the label match as a whole: "PRIVATE KEY" finds neither "BEGIN RSA PRIVATE
    // KEY" nor "BEGIN ENCRYPTED PRIVATE KEY".
    const std::string begin = "-----BEGIN " + label + "-----";
    const std::string end = "-----END " + label + "-----";
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
        size_t stop = text.find(end, at);
        // A block without its END line stops the search; the blocks found before it are still
        // returned.
        if (stop == std::string::npos) break;
        std::string base64 = text.substr(at + begin.size(), stop - at - begin.size());
        DWORD size = 0;
        // The first call only measures and the second decodes. A block that is not valid base64 is
        // left out, and the search goes on with the next one.
        if (!CryptStringToBinaryA(base64.data(), (DWORD)base64.size(), CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                                  nullptr))
            continue;
        std::string der(size, '\0');
        if (CryptStringToBinaryA(base64.data(), (DWORD)base64.size(), CRYPT_STRING_BASE64,
                                 reinterpret_cast<BYTE*>(&der[0]), &size, nullptr, nullptr)) {
            der.resize(size);
            blocks.push_back(der);
        }
    }
    return blocks;
}

// A memory store holding the certificates of a PEM file (first the
// file's first one); null when it holds none.
HCERTSTORE loadCertificates(const char* path, PCCERT_CONTEXT* first) {
    // The caller owns the returned store and must close it. With first given, it also owns the
    // context put there and must free it separately; a null result leaves *first untouched.
    std::string text;
    if (!readFile(path, &text)) return nullptr;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (store == nullptr) return nullptr;
    int added = 0;
    for (const std::string& der : pemBlocks(text, "CERTIFICATE")) {
        PCCERT_CONTEXT made = nullptr;
        if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                             (DWORD)der.size(), CERT_STORE_ADD_ALWAYS,
                                             added == 0 && first != nullptr ? &made : nullptr)) {
            // added counts only the certificates the store took, so when the file's first block is
            // refused, *first becomes the next one that is accepted.
            if (added == 0 && first != nullptr) *first = made;
            added++;
        }
    }
    if (added == 0) {
        CertCloseStore(store, 0);
        return nullptr;
    }
    return store;
}

// Owns the handle. It must be held through a shared_ptr, as acquire returns it, because a copy of
// the struct would free the same handle twice. Each session keeps a reference, so the handle lives
// at least as long as the sessions that use it.
struct Credentials {
    CredHandle handle;
    explicit Credentials(const CredHandle& made) : handle(made) {}
    ~Credentials() { sspi()->FreeCredentialsHandle(&handle); }
};

// What a chain's error bits mean, in words.
std::string chainErrors(DWORD errors) {
    struct Bit {
        DWORD bit;
        const char* text;
    };
    static const Bit bits[] = {
        {CERT_TRUST_IS_NOT_TIME_VALID, "expired or not yet valid"},
        {CERT_TRUST_IS_REVOKED, "revoked"},
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "a signature does not verify"},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "not for server authentication"},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, "not issued by a trusted CA"},
        {CERT_TRUST_IS_PARTIAL_CHAIN, "its issuer is not known"},
        {CERT_TRUST_IS_CYCLIC, "its chain is cyclic"},
        {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "an issuer is no CA"},
        {CERT_TRUST_INVALID_NAME_CONSTRAINTS, "a name constraint is broken"},
    };
    std::string text;
    for (const Bit& b : bits) {
        if (!(errors & b.bit)) continue;
        text += text.empty() ? "" : ", ";
        text += b.text;
        // Each bit that has a text is cleared once named, so what remains after the loop has none
        // and is printed in hex. For example, 0x21 (not time valid, untrusted root) gives "expired
        // or not yet valid, not issued by a trusted CA" and leaves 0.
        errors &= ~b.bit;
    }
    if (errors != 0) {
        char rest[32];
        snprintf(rest, sizeof rest, "%schain error %08lx", text.empty() ? "" : ", ", (unsigned long)errors);
        text += rest;
    }
    return text;
}

// Whether the certificate lists the address among its IP address names.
bool namesAddress(PCCERT_CONTEXT certificate, const std::string& host) {
    unsigned char wanted[16];
    size_t wantedLength = 0;
    // The comparison is made on bytes in network order, the form in which a certificate stores
    // addresses, so the spelling does not matter: "::1" and "0:0:0:0:0:0:0:1" give the same 16
    // bytes. A host that is neither IPv4 nor IPv6 matches nothing.
    if (inet_pton(AF_INET, host.c_str(), wanted) == 1) {
        wantedLength = 4;
    } else if (inet_pton(AF_INET6, host.c_str(), wanted) == 1) {
        wantedLength = 16;
    } else {
        return false;
    }
    PCERT_EXTENSION extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                                  certificate->pCertInfo->rgExtension);
    if (extension == nullptr) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    // CRYPT_DECODE_ALLOC_FLAG makes the call allocate names itself, which is why LocalFree must
    // release it below.
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; i++) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        // The length is compared before the bytes, so memcmp stays within both buffers and a
        // 4-byte address cannot match a 16-byte entry.
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == wantedLength &&
                memcmp(entry.IPAddress.pbData, wanted, wantedLength) == 0;
    }
    LocalFree(names);
    return found;
}

// One TLS connection without any socket. Received bytes enter through input() into in_;
// handshake() and read() consume them from its front, and read() hands out plain_. handshake(),
// write() and close() add records to out_, which the caller must fetch with takeOutput() and send,
// also when a step returns kWantInput. A client needs expect() before its first handshake step,
// and write() works only once the handshake is done.
class SchannelSession : public TlsSession {
public:
    SchannelSession(std::shared_ptr<Credentials> credentials, bool client) : credentials_(credentials), client_(client) {
        SecInvalidateHandle(&context_);
    }
    ~SchannelSession() override {
        // context_ holds a real handle only after a handshake step has gone through. credentials_
        // is released after this body, so the context is deleted while its credentials still
        // exist.
        if (haveContext_) sspi()->DeleteSecurityContext(&context_);
        if (anchors_ != nullptr) CertCloseStore(anchors_, 0);
    }

    // Client: the host to check, and the anchors of WBS1_CA_FILE (owned) or null.
    void expect(const Url& url, HCERTSTORE anchors) {
        url_ = url;
        anchors_ = anchors;
        // For an address target_ stays empty and step() passes no name, since TLS server name
        // indication carries DNS names only. verifyName() then compares the address itself.
        if (!url.hostIsAddress) target_ = WideText::wide(url.host);
    }

    void input(const char* data, size_t size) override { in_.append(data, size); }

    Step handshake(std::string* why) override {
        while (!established_) {
            // Only a client's very first step runs without input: it produces the opening message.
            // Every other step consumes bytes from the peer, so with none at hand there is nothing
            // to do yet.
            if (haveContext_ && in_.empty()) return kWantInput;
            if (!client_ && in_.empty()) return kWantInput;
            // The second buffer is for the answer: when the package does not use all of in_, it
            // changes that buffer's type to SECBUFFER_EXTRA and sets the count of bytes left over,
            // which keepExtra() reads.
            SecBuffer inBuffers[2] = {{(ULONG)in_.size(), SECBUFFER_TOKEN, in_.empty() ? nullptr : &in_[0]},
                                      {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, inBuffers};
            SecBuffer outBuffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
            SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, outBuffers};
            ULONG attributes = 0;
            SECURITY_STATUS status = step(haveContext_ ? &inDesc : (client_ ? nullptr : &inDesc), &outDesc, &attributes);
            // Taken before the status is judged, so that whatever a failing step produced also
            // reaches out_. The package allocated this memory and must free it itself.
            if (outBuffers[0].pvBuffer != nullptr) {
                out_.append(static_cast<const char*>(outBuffers[0].pvBuffer), outBuffers[0].cbBuffer);
                sspi()->FreeContextBuffer(outBuffers[0].pvBuffer);
            }
            // Only part of a message has come. in_ is left whole, because the next call must
            // present the same bytes again together with the new ones.
            if (status == SEC_E_INCOMPLETE_MESSAGE) return kWantInput;
            if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_I_INCOMPLETE_CREDENTIALS) {
                haveContext_ = true;
                // After the last step the remainder can already be the peer's first data record,
                // so it must stay in in_ for read().
                keepExtra(inBuffers[1]);
            }
            if (status == SEC_E_OK) {
                // write() cuts and lays out its records by these sizes, and they can be asked for
                // only once the handshake is complete.
                if (sspi()->QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK) {
                    *why = "the session's record sizes are not known";
                    return kFailed;
                }
                if (client_ && !verifyServer(why)) return kFailed;
                // Set last, after the client has accepted the server's certificate. write()
                // refuses while this is false, so a server that fails the check is sent no
                // application data.
                established_ = true;
                return kDone;
            }
            if (status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS) {
                *why = statusText(status);
                return kFailed;
            }
        }
        return kDone;
    }

    bool established() const override { return established_; }

    Step read(char* buffer, size_t size, size_t* got, std::string* why) override {
        *got = 0;
        if (!established_) {
            // A caller may start with read(): it then drives the handshake and passes on its
            // result, so kWantInput here can also mean that handshake records wait in out_.
            Step s = handshake(why);
            if (s != kDone) return s;
        }
        // A record can decrypt to no data at all, so the loop goes on until there is something to
        // hand out, more input is needed or the peer has closed.
        while (plain_.empty() && !closed_) {
            if (in_.empty()) return kWantInput;
            // Decryption happens in place inside in_. The three empty buffers give the package
            // room to describe the record's header, data and trailer and any bytes that follow it.
            SecBuffer buffers[4] = {{(ULONG)in_.size(), SECBUFFER_DATA, &in_[0]},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
            SECURITY_STATUS status = sspi()->DecryptMessage(&context_, &desc, 0, nullptr);
            // The record is not complete yet; in_ keeps its bytes, and input() adds the rest
            // behind them.
            if (status == SEC_E_INCOMPLETE_MESSAGE) return kWantInput;
            if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED) {
                *why = status == SEC_I_RENEGOTIATE ? std::string("the peer asked to renegotiate") : statusText(status);
                return kFailed;
            }
            std::string extra;
            // The data buffer points into in_, so it must be copied before the swap below. Extra
            // bytes are the tail of in_: with 500 bytes received and 80 left over, bytes 420 to
            // 499 are kept as the start of the next record.
            for (const SecBuffer& b : buffers) {
                if (b.BufferType == SECBUFFER_DATA && b.pvBuffer != nullptr)
                    plain_.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
                if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0)
                    extra = in_.substr(in_.size() - b.cbBuffer);
            }
            in_.swap(extra);
            // SEC_I_CONTEXT_EXPIRED is the peer's orderly end of the session. It is remembered, so
            // that later calls return kClosed instead of asking for input.
            if (status == SEC_I_CONTEXT_EXPIRED) closed_ = true;
        }
        // Reached with plain_ empty only when the peer has closed, so data that came before the
        // end is handed out first.
        if (plain_.empty()) return kClosed;
        *got = plain_.size() < size ? plain_.size() : size;
        memcpy(buffer, plain_.data(), *got);
        // What does not fit stays for the next call, which then decrypts nothing. With 100 bytes
        // in plain_ and a size of 40, three calls return 40, 40 and 20.
        plain_.erase(0, *got);
        return kDone;
    }

    bool write(const char* data, size_t size, std::string* why) override {
        if (!established_) {
            *why = "the handshake is not complete";
            return false;
        }
        size_t done = 0;
        while (done < size) {
            // One record carries at most cbMaximumMessage bytes. If that is 16384, then 40000
            // bytes become pieces of 16384, 16384 and 7232.
            size_t piece = size - done < sizes_.cbMaximumMessage ? size - done : sizes_.cbMaximumMessage;
            // EncryptMessage works in place and needs header, data and trailer next to each other,
            // so the plain bytes are copied to just behind the space for the header.
            std::string record(sizes_.cbHeader + piece + sizes_.cbTrailer, '\0');
            memcpy(&record[sizes_.cbHeader], data + done, piece);
            SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, &record[0]},
                                    {(ULONG)piece, SECBUFFER_DATA, &record[sizes_.cbHeader]},
                                    {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, &record[sizes_.cbHeader + piece]},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
            SECURITY_STATUS status = sspi()->EncryptMessage(&context_, 0, &desc, 0);
            if (status != SEC_E_OK) {
                *why = statusText(status);
                // Pieces encrypted before the failure remain in out_.
                return false;
            }
            // The package updates the buffer sizes to what it used, and the trailer can be shorter
            // than cbTrailer. Appending the whole of record would then put stray zero bytes
            // between records and break the stream.
            out_.append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
            done += piece;
        }
        return true;
    }

    void close() override {
        if (!haveContext_) return;
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer control = {sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
        // This only tells the package to shut down. The closing record itself is made by the
        // step() call below, without input, and then waits in out_; the caller must still take and
        // send it.
        if (sspi()->ApplyControlToken(&context_, &controlDesc) != SEC_E_OK) return;
        SecBuffer outBuffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, outBuffers};
        ULONG attributes = 0;
        step(nullptr, &outDesc, &attributes);
        if (outBuffers[0].pvBuffer != nullptr) {
            out_.append(static_cast<const char*>(outBuffers[0].pvBuffer), outBuffers[0].cbBuffer);
            sspi()->FreeContextBuffer(outBuffers[0].pvBuffer);
        }
    }

    void takeOutput(std::string* out) override {
        out->append(out_);
        out_.clear();
    }

private:
    // One call of the handshake's function, for either side.
    SECURITY_STATUS step(SecBufferDesc* input, SecBufferDesc* output, ULONG* attributes) {
        if (client_) {
            // ALLOCATE_MEMORY is why the output buffers start out null and are later given to
            // FreeContextBuffer. MANUAL_CRED_VALIDATION leaves judging the certificate to
            // verifyServer(), so a client must not skip that call. The first call passes no
            // existing context and fills context_; later ones continue it.
            const ULONG wanted = ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_CONFIDENTIALITY |
                                 ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_MANUAL_CRED_VALIDATION;
            return sspi()->InitializeSecurityContextW(&credentials_->handle, haveContext_ ? &context_ : nullptr,
                                                      target_.empty() ? nullptr : &target_[0], wanted, 0, 0, input, 0,
                                                      &context_, output, attributes, nullptr);
        }
        const ULONG wanted = ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_STREAM | ASC_REQ_CONFIDENTIALITY |
                             ASC_REQ_SEQUENCE_DETECT | ASC_REQ_REPLAY_DETECT;
        return sspi()->AcceptSecurityContext(&credentials_->handle, haveContext_ ? &context_ : nullptr, input, wanted, 0,
                                             &context_, output, attributes, nullptr);
    }

    // After a handshake step: what the step did not take stays for the next.
    void keepExtra(const SecBuffer& extra) {
        // Only the count matters here: with 300 bytes in in_ and 120 extra, the first 180 are
        // erased. Without an extra buffer the step has used everything.
        if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 && extra.cbBuffer <= in_.size())
            in_.erase(0, in_.size() - extra.cbBuffer);
        else
            in_.clear();
    }

    bool verifyServer(std::string* why) {
        PCCERT_CONTEXT remote = nullptr;
        if (sspi()->QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote) != SEC_E_OK ||
            remote == nullptr) {
            *why = "certificate not accepted: the server sent none";
            return false;
        }
        // The order matters: verifyName() ignores trust, date and usage errors, so it means
        // something only after verifyChain() has succeeded. remote is a reference of our own and
        // is freed on both outcomes.
        bool ok = verifyChain(remote, why) && verifyName(remote, why);
        CertFreeCertificateContext(remote);
        return ok;
    }

    bool verifyChain(PCCERT_CONTEXT remote, std::string* why) {
        // The server's own intermediates, and the CA file's certificates, may
        // complete the chain.
        HCERTSTORE pool = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
        if (pool == nullptr) {
            *why = "certificate not accepted: no store to build its chain in";
            return false;
        }
        // The pool only helps to find issuers. A certificate in it is not trusted for that reason,
        // so what the server sends cannot vouch for itself.
        if (remote->hCertStore != nullptr) CertAddStoreToCollection(pool, remote->hCertStore, 0, 0);
        if (anchors_ != nullptr) CertAddStoreToCollection(pool, anchors_, 0, 0);
        LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
        CERT_CHAIN_PARA para;
        memset(&para, 0, sizeof para);
        para.cbSize = sizeof para;
        // With this usage asked for, a certificate issued for some other purpose gets
        // CERT_TRUST_IS_NOT_VALID_FOR_USAGE in the chain's status.
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        para.RequestedUsage.Usage.cUsageIdentifier = 1;
        para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        bool built = CertGetCertificateChain(nullptr, remote, nullptr, pool, &para, 0, nullptr, &chain);
        CertCloseStore(pool, 0);
        // Success here means only that a chain was built, even one that ends nowhere trusted. The
        // verdict is in dwErrorStatus, read below.
        if (!built || chain == nullptr || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
            *why = "certificate not accepted: its chain cannot be built";
            if (chain != nullptr) CertFreeCertificateChain(chain);
            return false;
        }
        // Revocation is not asked for.
        DWORD errors = chain->TrustStatus.dwErrorStatus &
                       ~(DWORD)(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        // The server's certificate is the first element and the last is the highest one found. In
        // a partial chain that is not a root, but CERT_TRUST_IS_PARTIAL_CHAIN then stays in errors
        // and refuses it.
        PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
        if (anchors_ != nullptr) {
            // Only the file's CAs are trusted: whether the system trusts the
            // root does not matter, whether the file holds it does.
            errors &= ~(DWORD)CERT_TRUST_IS_UNTRUSTED_ROOT;
            // CERT_FIND_EXISTING looks for this very certificate, not just for one with the same
            // name. root belongs to the chain, so the search must come before the chain is freed.
            PCCERT_CONTEXT anchor = CertFindCertificateInStore(anchors_, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root,
                                                               nullptr);
            // A faultless chain to a root that only the system trusts has errors 0 and no anchor,
            // and is refused here. A file that holds just an intermediate is not enough either,
            // since the chain's last certificate must be in it. Other errors already refuse the
            // chain and keep their own text.
            if (anchor == nullptr && errors == 0) errors = CERT_TRUST_IS_UNTRUSTED_ROOT;
            if (anchor != nullptr) CertFreeCertificateContext(anchor);
        }
        CertFreeCertificateChain(chain);
        if (errors != 0) {
            *why = "certificate not accepted: " + chainErrors(errors);
            return false;
        }
        return true;
    }

    bool verifyName(PCCERT_CONTEXT remote, std::string* why) {
        if (url_.hostIsAddress) {
            if (namesAddress(remote, url_.host)) return true;
            *why = "certificate not accepted: it does not name " + url_.host;
            return false;
        }
        // The chain is checked above; here only the name.
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        CERT_CHAIN_PARA para;
        memset(&para, 0, sizeof para);
        para.cbSize = sizeof para;
        // This second chain is built because the policy call takes a chain and not a certificate.
        // Its own trust status is not read.
        if (!CertGetCertificateChain(nullptr, remote, nullptr, remote->hCertStore, &para, 0, nullptr, &chain)) {
            *why = "certificate not accepted: its name cannot be checked";
            return false;
        }
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl;
        memset(&ssl, 0, sizeof ssl);
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        // Together with policy.dwFlags below, this silences everything but the name. Otherwise the
        // policy would refuse a server whose root is in the CA file but unknown to the system,
        // although verifyChain() has accepted it.
        ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                        SECURITY_FLAG_IGNORE_WRONG_USAGE | SECURITY_FLAG_IGNORE_REVOCATION;
        ssl.pwszServerName = const_cast<wchar_t*>(target_.c_str());
        CERT_CHAIN_POLICY_PARA policy;
        memset(&policy, 0, sizeof policy);
        policy.cbSize = sizeof policy;
        policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS | CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status;
        memset(&status, 0, sizeof status);
        status.cbSize = sizeof status;
        bool checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
        CertFreeCertificateChain(chain);
        // The return value says only that the policy could be applied; its verdict is in dwError.
        // Both are needed.
        if (checked && status.dwError == 0) return true;
        *why = "certificate not accepted: " +
               (checked && status.dwError == (DWORD)CERT_E_CN_NO_MATCH ? "it does not name " + url_.host
                                                                        : statusText((SECURITY_STATUS)status.dwError));
        return false;
    }

    std::shared_ptr<Credentials> credentials_;
    bool client_;
    Url url_;
    // The DNS name as sent to the server and as checked in its certificate; empty when the host is
    // an address.
    std::wstring target_;
    // Owned once expect() has set it. Null means that the system's roots decide.
    HCERTSTORE anchors_ = nullptr;
    CtxtHandle context_;
    // Tells step() whether to begin a context or continue one, and the destructor whether there is
    // one to delete.
    bool haveContext_ = false;
    bool established_ = false;
    bool closed_ = false;
    // Filled at the end of the handshake; zero before that, which is one reason write() must wait
    // for it.
    SecPkgContext_StreamSizes sizes_ = {};
    std::string in_;     // received, not yet taken
    std::string out_;    // records for the peer
    std::string plain_;  // read, not yet handed out
};

// SChannel credentials of one side: protocols TLS 1.2 and later, and for
// the listener its certificate.
std::shared_ptr<Credentials> acquire(bool client, PCCERT_CONTEXT certificate, std::string* why) {
    SCHANNEL_CRED settings;
    memset(&settings, 0, sizeof settings);
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    if (client) {
        // NO_DEFAULT_CREDS keeps the package from picking one of the user's certificates by itself
        // when a server asks for one.
        settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        settings.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    } else {
        settings.cCreds = 1;
        // Only the certificate is passed. The package finds the private key through the property
        // that SchannelServer::load sets on it, so that must be done first. The pointer to this
        // local parameter is needed just for the call below.
        settings.paCred = &certificate;
        settings.grbitEnabledProtocols = SP_PROT_TLS1_2_SERVER;
    }
    CredHandle handle;
    TimeStamp expiry;
    SECURITY_STATUS status =
        sspi()->AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                          client ? SECPKG_CRED_OUTBOUND : SECPKG_CRED_INBOUND, nullptr, &settings,
                                          nullptr, nullptr, &handle, &expiry);
    if (status != SEC_E_OK) {
        *why = statusText(status);
        return nullptr;
    }
    return std::make_shared<Credentials>(handle);
}

// Holds what the listener's sessions share. load() fills the members in order: certificate,
// imported key, the link between the two, credentials. It can stop half-way without undoing
// anything, because the destructor releases just those members that were set.
class SchannelServer : public TlsServer {
public:
    ~SchannelServer() override {
        // Members are released in the reverse of the order in which load() gets them: the
        // credentials before the certificate and key they were made from, and the provider after
        // the key it holds.
        credentials_.reset();
        if (certificate_ != nullptr) CertFreeCertificateContext(certificate_);
        if (store_ != nullptr) CertCloseStore(store_, 0);
        if (key_ != 0) NCryptDeleteKey(key_, 0);  // also frees the handle
        if (provider_ != 0) NCryptFreeObject(provider_);
    }

    // *step is set before each stage begins, so when this returns false it names the stage that
    // failed and *why gives the reason.
    bool load(const char* certificateFile, const char* keyFile, std::string* step, std::string* why) {
        *step = "the certificate chain of WBS1_LISTEN_CERT_FILE";
        store_ = loadCertificates(certificateFile, &certificate_);
        if (store_ == nullptr || certificate_ == nullptr) {
            *why = "no PEM certificate can be read from it";
            return false;
        }
        *step = "the key of WBS1_LISTEN_KEY_FILE";
        std::string text;
        std::vector<std::string> keys;
        // A file that cannot be read leaves keys empty and so ends in the same message as one
        // without a matching block. Of several keys only the first is used.
        if (readFile(keyFile, &text)) keys = pemBlocks(text, "PRIVATE KEY");
        if (keys.empty()) {
            *why = "no PKCS#8 PEM key (BEGIN PRIVATE KEY) can be read from it";
            return false;
        }
        SECURITY_STATUS status = NCryptOpenStorageProvider(&provider_, MS_KEY_STORAGE_PROVIDER, 0);
        char name[96];
        // The process id keeps listeners of processes running at the same time from using each
        // other's key name.
        snprintf(name, sizeof name, "WBS1 listener %lu %llu", (unsigned long)GetCurrentProcessId(),
                 (unsigned long long)GetTickCount64());
        name_ = WideText::wide(name);
        // The size is in bytes and includes the terminating zero: a name of 10 characters gives
        // 22.
        NCryptBuffer nameBuffer = {(ULONG)((name_.size() + 1) * sizeof(wchar_t)), NCRYPTBUFFER_PKCS_KEY_NAME, &name_[0]};
        NCryptBufferDesc parameters = {NCRYPTBUFFER_VERSION, 1, &nameBuffer};
        // The flag leaves the imported key unfinished, and NCryptFinalizeKey below completes it;
        // until then it cannot be used. An earlier failure skips both calls and keeps its status.
        if (status == ERROR_SUCCESS)
            status = NCryptImportKey(provider_, 0, NCRYPT_PKCS8_PRIVATE_KEY_BLOB, &parameters, &key_,
                                     reinterpret_cast<BYTE*>(&keys[0][0]), (DWORD)keys[0].size(),
                                     NCRYPT_OVERWRITE_KEY_FLAG | NCRYPT_DO_NOT_FINALIZE_FLAG);
        if (status == ERROR_SUCCESS) status = NCryptFinalizeKey(key_, 0);
        // Done before the status is judged, so the decoded key and the file's text are wiped on
        // failure as well. SecureZeroMemory is used because a plain memset of memory that is not
        // read again may be optimised away.
        SecureZeroMemory(&keys[0][0], keys[0].size());
        SecureZeroMemory(&text[0], text.size());
        if (status != ERROR_SUCCESS) {
            *why = "the system's key storage does not take it: " + statusText(status);
            return false;
        }
        // Ties the certificate to the stored key by container and provider name. The provider type
        // stays 0 from the memset, which marks the provider as a CNG key storage provider.
        CRYPT_KEY_PROV_INFO where;
        memset(&where, 0, sizeof where);
        where.pwszContainerName = &name_[0];
        where.pwszProvName = const_cast<wchar_t*>(MS_KEY_STORAGE_PROVIDER);
        if (!CertSetCertificateContextProperty(certificate_, CERT_KEY_PROV_INFO_PROP_ID, 0, &where)) {
            *why = statusText((SECURITY_STATUS)GetLastError());
            return false;
        }
        *step = "set-up";
        credentials_ = acquire(false, certificate_, why);
        return credentials_ != nullptr;
    }

    std::unique_ptr<TlsSession> newSession(std::string*) override {
        // Each connection gets a context of its own but shares the credentials, so the key is not
        // imported again.
        return std::unique_ptr<TlsSession>(new SchannelSession(credentials_, false));
    }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT certificate_ = nullptr;
    NCRYPT_PROV_HANDLE provider_ = 0;
    NCRYPT_KEY_HANDLE key_ = 0;
    std::wstring name_;
    std::shared_ptr<Credentials> credentials_;
};

}  // namespace

std::unique_ptr<TlsSession> TlsSession::newClient(const Url& url, std::string* why) {
    HCERTSTORE anchors = nullptr;
    const char* caFile = UTL1_GetEnv("WBS1_CA_FILE", nullptr);
    if (caFile != nullptr && caFile[0] != '\0') {
        anchors = loadCertificates(caFile, nullptr);
        // A CA file that is named but cannot be loaded is an error. Going on without it would
        // quietly trust the system's roots instead of the chosen ones.
        if (anchors == nullptr) {
            *why = std::string("cannot load the CA file ") + caFile + " (WBS1_CA_FILE)";
            return nullptr;
        }
    }
    std::string reason;
    std::shared_ptr<Credentials> credentials = acquire(true, nullptr, &reason);
    if (!credentials) {
        // Until expect() hands the store to a session, this function owns it and must close it on
        // failure.
        if (anchors != nullptr) CertCloseStore(anchors, 0);
        *why = "TLS set-up failed: " + reason;
        return nullptr;
    }
    std::unique_ptr<SchannelSession> session(new SchannelSession(credentials, true));
    // From here on the session closes anchors. This must happen before the session is returned,
    // because the first handshake step already uses the host name.
    session->expect(url, anchors);
    return std::unique_ptr<TlsSession>(session.release());
}

std::unique_ptr<TlsServer> TlsServer::load(const char* certificateFile, const char* keyFile, std::string* step,
                                           std::string* why) {
    std::unique_ptr<SchannelServer> server(new SchannelServer);
    if (!server->load(certificateFile, keyFile, step, why)) return nullptr;
    return std::unique_ptr<TlsServer>(server.release());
}

const char* tlsLibraryName() { return "SChannel"; }

}  // namespace wbs1
