// Tls over OpenSSL: see Tls.h. Each session reads from and writes to two
// memory BIOs; the caller moves their bytes to and from the socket.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/baseservices/zvw.h"
#include "platform/http/Tls.h"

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
    bool loaded = caFile != nullptr && caFile[0] != '\0' ? SSL_CTX_load_verify_locations(context, caFile, nullptr) == 1
                                                         : SSL_CTX_set_default_verify_paths(context) == 1;
    if (!loaded) {
        std::string error = queuedError();
        *why = caFile != nullptr && caFile[0] != '\0'
                   ? std::string("cannot load the CA file ") + caFile + " (WBS1_CA_FILE)"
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
    if (made != nullptr) {
        SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate_chain_file(made, certificateFile) != 1) {
            *step = "the certificate chain of WBS1_LISTEN_CERT_FILE";
        } else if (SSL_CTX_use_PrivateKey_file(made, keyFile, SSL_FILETYPE_PEM) != 1) {
            *step = "the key of WBS1_LISTEN_KEY_FILE";
        } else if (SSL_CTX_check_private_key(made) != 1) {
            *step = "the key against the certificate";
        } else {
            return std::unique_ptr<TlsServer>(new OpenSslServer(made));
        }
    }
    *why = queuedError();
    if (why->empty()) *why = "no detail";
    SSL_CTX_free(made);
    return nullptr;
}

const char* tlsLibraryName() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace wbs1
