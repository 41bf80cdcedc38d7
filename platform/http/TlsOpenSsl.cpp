// Tls over OpenSSL: see Tls.h. Each session reads from and writes to two
// memory BIOs; the caller moves their bytes to and from the socket.
#include <errno.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/baseservices/zvw.h"
#include "platform/http/Tls.h"
#include "process/ErrorText.h"
#include "process/OwnFile.h"
#include "process/PathWalk.h"

namespace wbs1 {

namespace {

// The first queued OpenSSL error as text ("" when none), the queue emptied.
std::string queuedError() {
    unsigned long error = ERR_get_error();
    std::string text;
    if (error != 0) {
        char buffer[256];
        ERR_error_string_n(error, buffer, sizeof buffer);
        text = buffer;
    }
    ERR_clear_error();
    return text;
}

// The PEM file of path, read whole through the owner rule (root's settings
// name it: no other user may have put it there or changed it); a key
// (secret) also kept from group and others, as the key file of enciphered
// values is. False with why.
bool readPem(const char* path, bool secret, std::string* text, std::string* why) {
    std::string reason;
    int fd = OwnFile::openTrusted(path, &reason);
    if (fd < 0) {
        *why = reason;
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && secret && (st.st_mode & 077) != 0) {
        *why = PathWalk::exposure(st.st_mode, PathWalk::hasAcl(fd)) + "; chmod 600 " + path;
        ok = false;
    }
    char buffer[4096];
    for (ssize_t n = 0; ok && (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            text->append(buffer, (size_t)n);
        } else if (errno != EINTR) {
            *why = ErrorText::of(errno);
            ok = false;
        }
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    close(fd);
    return ok;
}

// A memory BIO over text (which outlives it).
struct PemReader {
    explicit PemReader(const std::string& text) : bio(BIO_new_mem_buf(text.data(), (int)text.size())) {}
    ~PemReader() { BIO_free(bio); }
    PemReader(const PemReader&) = delete;
    PemReader& operator=(const PemReader&) = delete;
    // The next certificate (with its trust settings when aux); null at the end.
    X509* next(bool aux = false) {
        if (bio == nullptr) return nullptr;
        return aux ? PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr) : PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    }
    // Whether the reading stopped at the end of the text, not at a bad block.
    static bool atEnd() {
        unsigned long error = ERR_peek_last_error();
        if (ERR_GET_LIB(error) != ERR_LIB_PEM || ERR_GET_REASON(error) != PEM_R_NO_START_LINE) return false;
        ERR_clear_error();
        return true;
    }
    BIO* bio;
};

// The CAs of a PEM file into the context's store, as
// SSL_CTX_load_verify_locations would, read through readPem.
bool loadCas(SSL_CTX* context, const char* path, std::string* why) {
    std::string text;
    if (!readPem(path, false, &text, why)) return false;
    PemReader pem(text);
    int added = 0;
    for (X509* ca; (ca = pem.next()) != nullptr; added++) {
        bool stored = X509_STORE_add_cert(SSL_CTX_get_cert_store(context), ca) == 1;
        X509_free(ca);
        if (!stored) return false;
    }
    return added > 0 && PemReader::atEnd();
}

// The certificate and the chain after it, as
// SSL_CTX_use_certificate_chain_file would, read through readPem.
bool useChain(SSL_CTX* context, const char* path, std::string* why) {
    std::string text;
    if (!readPem(path, false, &text, why)) return false;
    PemReader pem(text);
    X509* certificate = pem.next(true);
    bool used = certificate != nullptr && SSL_CTX_use_certificate(context, certificate) == 1;
    X509_free(certificate);
    if (!used || SSL_CTX_clear_chain_certs(context) != 1) return false;
    for (X509* next; (next = pem.next()) != nullptr;) {
        if (SSL_CTX_add0_chain_cert(context, next) != 1) {
            X509_free(next);
            return false;
        }
    }
    return PemReader::atEnd();
}

// The private key of a PEM file, read through readPem as a secret.
bool useKey(SSL_CTX* context, const char* path, std::string* why) {
    std::string text;
    if (!readPem(path, true, &text, why)) return false;
    PemReader pem(text);
    EVP_PKEY* key = pem.bio == nullptr ? nullptr : PEM_read_bio_PrivateKey(pem.bio, nullptr, nullptr, nullptr);
    OPENSSL_cleanse(&text[0], text.size());
    bool used = key != nullptr && SSL_CTX_use_PrivateKey(context, key) == 1;
    EVP_PKEY_free(key);
    return used;
}

// The name check of RFC 6125: a host name is matched against the DNS
// entries of the certificate's subjectAltName, and against its subject's CN
// only when it has no subjectAltName at all (OpenSSL by itself also takes
// the CN when the names there are of other kinds, such as IP addresses or
// URIs). An address is matched against the IP address entries only.
// Wildcards: only a whole left-most label ("*.example.com").
int verifyServer(X509_STORE_CTX* store, void*) {
    X509* certificate = X509_STORE_CTX_get0_cert(store);
    unsigned int flags = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;
    if (certificate == nullptr || X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1) >= 0)
        flags |= X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
    X509_VERIFY_PARAM_set_hostflags(X509_STORE_CTX_get0_param(store), flags);
    return X509_verify_cert(store);
}

class OpenSslSession : public TlsSession {
public:
    // Takes a reference of its own to context.
    explicit OpenSslSession(SSL_CTX* context) : context_(context) { SSL_CTX_up_ref(context); }
    ~OpenSslSession() override {
        if (ssl_ != nullptr) SSL_free(ssl_);
        SSL_CTX_free(context_);
    }

    // False with *why when the session cannot be made.
    bool make(bool client, std::string* why) {
        ssl_ = SSL_new(context_);
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        if (ssl_ == nullptr || in_ == nullptr || out_ == nullptr) {
            if (ssl_ == nullptr) {
                BIO_free(in_);
                BIO_free(out_);
            }
            in_ = out_ = nullptr;
            *why = queuedError();
            return false;
        }
        SSL_set_bio(ssl_, in_, out_);
        if (client)
            SSL_set_connect_state(ssl_);
        else
            SSL_set_accept_state(ssl_);
        return true;
    }

    SSL* ssl() { return ssl_; }

    void input(const char* data, size_t size) override {
        if (size > 0) BIO_write(in_, data, (int)size);
    }

    Step handshake(std::string* why) override {
        ERR_clear_error();
        int rc = SSL_do_handshake(ssl_);
        if (rc == 1) return kDone;
        return failedOr(rc, why);
    }

    bool established() const override { return SSL_is_init_finished(ssl_); }

    Step read(char* buffer, size_t size, size_t* got, std::string* why) override {
        ERR_clear_error();
        int rc = SSL_read(ssl_, buffer, size > 64 * 1024 ? 64 * 1024 : (int)size);
        if (rc > 0) {
            *got = (size_t)rc;
            return kDone;
        }
        *got = 0;
        if (SSL_get_error(ssl_, rc) == SSL_ERROR_ZERO_RETURN) return kClosed;
        return failedOr(rc, why);
    }

    bool write(const char* data, size_t size, std::string* why) override {
        ERR_clear_error();
        size_t done = 0;
        while (done < size) {
            size_t piece = size - done > 64 * 1024 ? 64 * 1024 : size - done;
            int rc = SSL_write(ssl_, data + done, (int)piece);
            if (rc <= 0) {
                failedOr(rc, why);
                if (why->empty()) *why = "the session cannot send now";
                return false;
            }
            done += (size_t)rc;
        }
        return true;
    }

    void close() override { SSL_shutdown(ssl_); }

    void takeOutput(std::string* out) override {
        char chunk[16 * 1024];
        while (BIO_ctrl_pending(out_) > 0) {
            int n = BIO_read(out_, chunk, sizeof chunk);
            if (n <= 0) break;
            out->append(chunk, (size_t)n);
        }
    }

private:
    // kWantInput when OpenSSL waits for the peer, else kFailed with why.
    Step failedOr(int rc, std::string* why) {
        if (SSL_get_error(ssl_, rc) == SSL_ERROR_WANT_READ) return kWantInput;
        long verify = SSL_get_verify_result(ssl_);
        std::string error = queuedError();
        if (verify != X509_V_OK) {
            *why = std::string("certificate not accepted: ") + X509_verify_cert_error_string(verify);
        } else {
            *why = error;
        }
        return kFailed;
    }

    SSL_CTX* context_;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;   // owned by ssl_
    BIO* out_ = nullptr;  // owned by ssl_
};

class OpenSslServer : public TlsServer {
public:
    explicit OpenSslServer(SSL_CTX* context) : context_(context) {}
    ~OpenSslServer() override { SSL_CTX_free(context_); }

    std::unique_ptr<TlsSession> newSession(std::string* why) override {
        std::unique_ptr<OpenSslSession> session(new OpenSslSession(context_));
        if (!session->make(false, why)) return nullptr;
        return std::unique_ptr<TlsSession>(session.release());
    }

private:
    SSL_CTX* context_;
};

}  // namespace

std::unique_ptr<TlsSession> TlsSession::newClient(const Url& url, std::string* why) {
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        *why = "TLS set-up failed: " + queuedError();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, verifyServer, nullptr);
    const char* caFile = UTL1_GetEnv("WBS1_CA_FILE", nullptr);
    std::string refused;
    bool loaded = caFile != nullptr && caFile[0] != '\0' ? loadCas(context, caFile, &refused)
                                                         : SSL_CTX_set_default_verify_paths(context) == 1;
    if (!loaded) {
        std::string error = queuedError();
        *why = caFile != nullptr && caFile[0] != '\0'
                   ? std::string("cannot load the CA file ") + caFile + " (WBS1_CA_FILE)" +
                         (refused.empty() ? "" : ": " + refused)
                   : "TLS set-up failed: " + error;
        SSL_CTX_free(context);
        return nullptr;
    }
    std::unique_ptr<OpenSslSession> session(new OpenSslSession(context));
    SSL_CTX_free(context);  // the session holds its own reference
    std::string error;
    if (!session->make(true, &error)) {
        *why = "TLS set-up failed: " + error;
        return nullptr;
    }
    SSL* ssl = session->ssl();
    bool named = url.hostIsAddress
                     ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) == 1
                     : SSL_set1_host(ssl, url.host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, url.host.c_str()) == 1;
    if (!named) {
        *why = "TLS set-up failed: " + queuedError();
        return nullptr;
    }
    return std::unique_ptr<TlsSession>(session.release());
}

std::unique_ptr<TlsServer> TlsServer::load(const char* certificateFile, const char* keyFile, std::string* step,
                                           std::string* why) {
    ERR_clear_error();
    SSL_CTX* made = SSL_CTX_new(TLS_server_method());
    *step = "set-up";
    std::string refused;
    if (made != nullptr) {
        SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
        if (!useChain(made, certificateFile, &refused)) {
            *step = "the certificate chain of WBS1_LISTEN_CERT_FILE";
        } else if (!useKey(made, keyFile, &refused)) {
            *step = "the key of WBS1_LISTEN_KEY_FILE";
        } else if (SSL_CTX_check_private_key(made) != 1) {
            *step = "the key against the certificate";
        } else {
            return std::unique_ptr<TlsServer>(new OpenSslServer(made));
        }
    }
    *why = refused.empty() ? queuedError() : refused;
    if (why->empty()) *why = "no detail";
    SSL_CTX_free(made);
    return nullptr;
}

const char* tlsLibraryName() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace wbs1
