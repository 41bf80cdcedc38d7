/*
 * Links an attribute group to the client program that supplies its rows, with the provider doing
 * the actual exchange. Construction registers the object with the provider, start() lets data
 * through, and each collection then becomes a request to the provider. Request information takes
 * two paths: it is kept here in a map under requestInfoLock_ and also passed on to the provider.
 * When the provider refuses a call, the refusal is traced and not reported to the caller.
 */
#include "provider_server/CustomQueryClass.h"

#include <stdlib.h>
#include <string.h>

#include "agent/AttributeGroupMeta.h"
#include "agent/GenericAgent.h"
#include "agent/XMLConfigParser.h"
#include "foundation/List.h"
#include "provider_server/CustomProvider.h"
#include "results/KeptResultSets.h"

// Shared by all instances, so the server start runs once per process, not once per class.
UTL1_Once CustomQueryClass::initOnce = UTL1_ONCE_INIT;

namespace {

// A null text becomes an empty copy, so the getters never return null and the destructor can free
// each text unconditionally.
char* copyOf(const char* text) { return strdup(text != nullptr ? text : ""); }

}  // namespace

CustomQueryClass::CustomQueryClass(char* application, char* attributeGroup, char* clientName, char* dataFormat,
                                   char* perfObjectName, CustomProvider* provider)
    : ResultsManager(application, attributeGroup, DV_CUSTOM),
      provider_(provider),
      clientName_(copyOf(clientName)),
      dataFormat_(copyOf(dataFormat)),
      perfObjectName_(copyOf(perfObjectName)),
      status_(PERF_OBJECT_ACTIVE),
      errorCode_(OBJECT_ACTIVE),
      outstanding_(nullptr) {
    TLG1_ENTER("CustomQueryClass::CustomQueryClass");
    // Stays false until start().
    sendData = false;
    if (!provider_->addQueryClass(this)) {
        TLG1_TRACE(TLG1_ERROR, "CustomQueryClass::CustomQueryClass called while shutting down");
    }
    UTL1_InitializeLock(&requestInfoLock_);
}

CustomQueryClass::~CustomQueryClass() {
    TLG1_ENTER("CustomQueryClass::~CustomQueryClass");
    // Its own isExpired must not be asked for by the heap trim while this
    // class goes: the trim stops looking at it first.
    KeptResultSets::remove(this);
    // Comes before the frees below, because the server reads this object's texts and request map.
    provider_->shutdown();
    free(clientName_);
    free(dataFormat_);
    free(perfObjectName_);
    clearResultSet();
    if (outstanding_ != nullptr) {
        lockOutstandingRequestHash();
        HashMapIterator it = outstanding_->iterator();
        while (it.hasNext()) {
            it.next();
            // The keys are this class's own copies; the lists they map to are borrowed and are
            // left alone.
            free(const_cast<char*>(it.getKey()));
        }
        delete outstanding_;
        outstanding_ = nullptr;
        unlockOutstandingRequestHash();
    }
    UTL1_DestroyLock(&requestInfoLock_);
}

void CustomQueryClass::start() {
    TLG1_ENTER("CustomQueryClass::start");
    sendData = true;
    // Only the first class started has its provider passed to startCPS; later ones just set
    // sendData.
    UTL1_InitializeOnce(&initOnce, startCPS, provider_, "CustomQueryClass", 362);
}

void CustomQueryClass::startCPS(void* provider) {
    TLG1_ENTER("CustomQueryClass::startCPS");
    static_cast<CustomProvider*>(provider)->start();
}

void CustomQueryClass::internalCollectData(char* requestStartedID) {
    TLG1_ENTER("CustomQueryClass::internalCollectData");
    if (!provider_->collectData(this, requestStartedID))
        TLG1_TRACE(TLG1_ERROR, "CustomQueryClass::internalCollectData called while shutting down");
}

bool CustomQueryClass::isExpired() {
    TLG1_ENTER("CustomQueryClass::isExpired");
    AttributeGroupMeta* meta = findAttributeGroupMeta(getAttributeGroup());
    // One request-information name is enough: with a count of 1 the rows are always fetched anew,
    // since rows cached for one filter may not suit another. A group without metadata, or with no
    // such names, follows the base class's cache rule.
    if (meta != nullptr && meta->getRequestInfoNames() != nullptr && meta->getRequestInfoNames()->getCount() > 0) {
        TLG1_TRACE(TLG1_DETAIL1, "not using cache for custom query with filter");
        return true;
    }
    return DVClientClass::isExpired();
}

void CustomQueryClass::setRequestInfo(const char* requestStartedID, const List* info) {
    TLG1_ENTER("CustomQueryClass::setRequestInfo");
    if ((tlg1Bits_ & TLG1_DETAIL) && info != nullptr) {
        for (int i = 0; i < info->getCount(); i++) {
            const RequestInfoPair* pair = static_cast<const RequestInfoPair*>(info->get(i));
            TLG1_ALWAYS("id=%s name=%s, value=%s", requestStartedID, pair->name, pair->value);
        }
    }
    lockOutstandingRequestHash();
    if (outstanding_ == nullptr) outstanding_ = new HashMap();
    // A new id is copied because the map must not depend on the caller's text. An id already
    // present needs no second copy; only its list is replaced.
    const char* key = outstanding_->contains(requestStartedID) ? requestStartedID : strdup(requestStartedID);
    outstanding_->put(key, info);
    // Released before the provider is called, so the lock is not held while the request goes out.
    unlockOutstandingRequestHash();

    if (!provider_->setRequestInfo(this, requestStartedID, info))
        TLG1_TRACE(TLG1_ERROR, "CustomQueryClass::setRequestInfo called while shutting down");
}

void CustomQueryClass::removeRequestInfo(const char* requestStartedID) {
    TLG1_ENTER("CustomQueryClass::removeRequestInfo");
    TLG1_ALWAYS("id=%s", requestStartedID);
    lockOutstandingRequestHash();
    if (outstanding_ != nullptr) {
        const char* storedKey = nullptr;
        outstanding_->remove(requestStartedID, &storedKey);
        // The map hands back the key copied in setRequestInfo, which is freed here. If none is
        // handed back, storedKey is still null and free does nothing.
        free(const_cast<char*>(storedKey));
    }
    unlockOutstandingRequestHash();

    if (!provider_->removeRequestInfo(this, requestStartedID))
        TLG1_TRACE(TLG1_ERROR, "CustomQueryClass::removeRequestInfo called while shutting down");
}

void CustomQueryClass::printResults() {
    TLG1_ENTER("CustomQueryClass::printResults");
    if (!(tlg1Bits_ & TLG1_DETAIL1)) return;
    TLG1_ALWAYS("Instances and Values for Custom Provider class");
    printResultInstances();
}

void CustomQueryClass::setPerfObjectStatus(PERF_OBJECT_STATUS status) {
    TLG1_ENTER("CustomQueryClass::setPerfObjectStatus");
    status_ = status;
    TLG1_TRACE(TLG1_DETAIL1, "status for custom attr group %s set to %d.", getAttributeGroup(), (int)status);
}

void CustomQueryClass::setPerfErrorCode(PERF_OBJECT_ERROR_CODE code) {
    TLG1_ENTER("CustomQueryClass::setPerfErrorCode");
    errorCode_ = code;
    TLG1_TRACE(TLG1_DETAIL1, "perf error code for custom attr group %s set to %d.", getAttributeGroup(), (int)code);
}
