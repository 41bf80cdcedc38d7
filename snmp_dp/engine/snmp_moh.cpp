// The MIB object handler: one request answered through the tree of
// registered subtrees (snmp_mib_tree.cpp).
//
// Departures from the plain algorithm, each for a fault it would have:
//   - GETNEXT never answers a name that is not greater than the one a module
//     was asked from: a module that does not advance counts as exhausted, so
//     a walk always ends.
//   - GETBULK stops at the answer record's varbind slots and at the response
//     size limit (the message handler's, else what a 4096-octet message
//     holds), counting each varbind's real encoded size; the answer is cut
//     after the last whole varbind, or is tooBig when not even one fits. A
//     repeater that reached endOfMibView does not end the answer while
//     others go on.
//   - After a failed SET check the UNDO pass also covers the varbinds of the
//     failing batch before the one that failed, and the final pass reaches
//     every module the SET touched, so no module keeps half a SET.
//   - Access needs active group and access rows.
#include "snmp_dp/engine/snmp_moh.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_ber.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_mib_row.h"
#include "snmp_dp/engine/snmp_request.h"

int32_t snmp_mh_max_resp_size GUARDED_BY(snmp_engine_mutex()) = 0;

namespace {

// Constant-initialised, so the installer's static start-up may run first;
// set once then, before any thread, so not the engine lock's.
const snmp_moh_access_control* access_control = nullptr;

}  // namespace

void snmp_moh_set_access_control(const snmp_moh_access_control* control) { access_control = control; }

namespace {

// The exception put into a varbind's value (the old value is reused).
void setException(snmp_varBind* varbind, uint8_t tag) {
    snmp_binder get = {};
    get.operation = SNMP_OP_GET;
    if (tag == ASN_END_OF_MIB_VIEW) do_endOfMibView(varbind);
    else if (tag == ASN_NO_SUCH_OBJECT) do_noSuchObject(&get, varbind, 0);
    else do_noSuchInstance(&get, varbind, 0);
}

bool isException(const snmp_container* value, uint8_t tag) {
    return value != nullptr && value->value_rep == SNMP_REP_NONE && value->smi_type == tag;
}

struct ContainerFree {
    void operator()(snmp_container* c) const { snmp_free_container(c); }
};
using OwnedOid = std::unique_ptr<snmp_container, ContainerFree>;

struct RequestFree {
    void operator()(snmp_request* r) const { snmp_free_snmp_request(r); }
};

// ---------------------------------------------------------------- one request

class Run {
public:
    explicit Run(snmp_request* pdu) : pdu_(pdu) {}
    ~Run() { snmp_clear_adminString(&view_); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    int rights();
    int get();
    int getNext(snmp_request* pdu);
    int set();
    int getBulk();

private:
    bool inView(const snmp_container* oid, int mode) const {
        return view_.length != 0 && access_control != nullptr && access_control->in_view(&view_, oid, mode) == 0;
    }
    bool acceptable(const snmp_varBind* varbind) const;
    uint32_t sameButton(snmp_request* pdu, uint32_t index, const snmp_mib_node* node, bool viewCut) const;
    snmp_mib_node* moveTo(snmp_varBind* varbind, size_t k);
    snmp_mib_node* enterSubtree(snmp_varBind* varbind, bool* moved);
    int callNext(snmp_mib_node* node, snmp_varBind* varbind, bool moved);
    int walkOn(snmp_varBind* varbind, snmp_mib_node* node, bool ranPast, const snmp_container* requested, bool* ended);
    int pass(uint32_t op, uint32_t limit, uint16_t needFlag, uint32_t failStatus);
    void failAt(uint32_t status, uint32_t index) {
        pdu_->error_status = static_cast<int32_t>(status);
        pdu_->error_index = static_cast<int32_t>(index);
    }

    snmp_request* pdu_;
    snmp_adminString view_ = {0, nullptr};
};

int Run::rights() {
    uint32_t version = pdu_->version;
    int32_t model = static_cast<int32_t>(pdu_->securityModel);
    const snmp_adminString* context = &pdu_->contextName;
    if (version == SNMP_VERSION_1 || version == SNMP_VERSION_2C) {
        if (model == SNMP_SEC_MODEL_ANY) model = version == SNMP_VERSION_1 ? SNMP_SEC_MODEL_V1 : SNMP_SEC_MODEL_V2C;
    } else if (version == SNMP_VERSION_3) {
        const snmp_adminString* current = access_control != nullptr ? access_control->current_context() : nullptr;
        if (current != nullptr) context = current;
    } else {
        failAt(SNMP_ERR_GENERR, 0);
        return -1;
    }
    const snmp_adminString* view =
        access_control == nullptr
            ? nullptr
            : access_control->view(model, &pdu_->securityName, context, static_cast<int32_t>(pdu_->securityLevel),
                                   pdu_->pdu_type == SNMP_PDU_SET);
    if (view == nullptr) {
        if (version == SNMP_VERSION_3) return 0;  // no view: every varbind fails the view check
        failAt(SNMP_ERR_NOSUCHNAME, pdu_->varbind_count > 0 ? 1 : 0);
        return SNMP_RC_NOT_IN_VIEW;
    }
    if (snmp_copy_adminString(&view_, view) != 0) {
        failAt(SNMP_ERR_GENERR, 0);
        return -1;
    }
    return 0;
}

bool Run::acceptable(const snmp_varBind* varbind) const {
    const snmp_container* value = varbind->value;
    if (isException(value, ASN_END_OF_MIB_VIEW)) return false;
    // SNMPv1 cannot carry a Counter64: such an object is passed over.
    if (pdu_->version == SNMP_VERSION_1 && value != nullptr && value->smi_type == ASN_COUNTER64) return false;
    return inView(varbind->name, 0);
}

uint32_t Run::sameButton(snmp_request* pdu, uint32_t index, const snmp_mib_node* node, bool viewCut) const {
    uint32_t n = 1;
    while (index + n < pdu->varbind_count && (node->batchLimit == 0 || n < node->batchLimit)) {
        snmp_varBind* next = &pdu->varbinds[index + n];
        snmp_mib_node* other = snmp_mib_tree_find(next);
        if (other == nullptr || other->handler != node->handler) break;
        if (viewCut && !inView(next->name, 0)) break;
        n++;
    }
    return n;
}

int Run::get() {
    int result = 0;
    uint32_t i = 0;
    while (i < pdu_->varbind_count) {
        snmp_varBind* varbind = &pdu_->varbinds[i];
        if (!inView(varbind->name, 0)) {
            setException(varbind, ASN_NO_SUCH_OBJECT);
            result = SNMP_RC_NOT_IN_VIEW;
            i++;
            continue;
        }
        snmp_mib_node* node = snmp_mib_tree_find(varbind);
        if (node == nullptr) {
            setException(varbind, ASN_NO_SUCH_OBJECT);
            result = SNMP_RC_NOK;
            i++;
            continue;
        }
        uint32_t n = sameButton(pdu_, i, node, true);
        snmp_binder binder = {SNMP_OP_GET, 0, 0, n, varbind};
        if (snmp_mib_node_call(node, &binder) != 0 && binder.error_status != 0) {
            failAt(binder.error_status, i + (binder.error_index != 0 ? binder.error_index : 1));
            return SNMP_RC_NOK;
        }
        i += n;
    }
    return result;
}

// Puts the varbind at registered subtree k or, when the view hides all of
// it, at the next one the view shows part of; NULL when none is left.
snmp_mib_node* Run::moveTo(snmp_varBind* varbind, size_t k) {
    const std::vector<snmp_mib_subtree>& list = snmp_mib_tree_in_order();
    for (; k < list.size(); k++) {
        snmp_container* name = snmp_fill_container_with_oid_by_int(varbind->name, list[k].oid.data(),
                                                                   static_cast<uint32_t>(list[k].oid.size()));
        if (name == nullptr) return nullptr;
        varbind->name = name;
        varbind->reserved = static_cast<uint32_t>(list[k].oid.size() - 1);
        if (inView(name, 1)) return list[k].node;
    }
    return nullptr;
}

// The registered subtree at or after the varbind's name that the view shows
// part of; *moved when the name had to move to reach it.
snmp_mib_node* Run::enterSubtree(snmp_varBind* varbind, bool* moved) {
    *moved = false;
    snmp_mib_node* node = snmp_mib_tree_find(varbind);
    if (node != nullptr) {
        uint32_t own = varbind->reserved + 1;
        OwnedOid subtree(snmp_create_oid_container_by_int(snmp_value_words(varbind->name), own));
        if (subtree != nullptr && inView(subtree.get(), 1)) return node;
        *moved = true;
        return moveTo(varbind, snmp_mib_tree_position(node) + 1);
    }
    uint32_t n = 0;
    const uint32_t* s = snmp_oid_subids(varbind->name, &n);
    const std::vector<snmp_mib_subtree>& list = snmp_mib_tree_in_order();
    size_t k = 0;
    while (k < list.size() && snmp_index_compare(list[k].oid.data(), static_cast<uint32_t>(list[k].oid.size()), s, n) <= 0)
        k++;
    *moved = true;
    return moveTo(varbind, k);
}

// One varbind's next object within the node's subtree: 0 found,
// SNMP_RC_NOT_FOUND the subtree has nothing after the name, other codes the
// handler's failure.
int Run::callNext(snmp_mib_node* node, snmp_varBind* varbind, bool moved) {
    snmp_binder binder = {SNMP_OP_GETNEXT, 0, 0, 1, varbind};
    if (node->flags & SNMP_MOH_SCALAR) {
        if (!moved) return -2;  // at or past the one object
        binder.operation = SNMP_OP_GET;
    }
    int rc = snmp_mib_node_call(node, &binder);
    if (rc == 0 && isException(varbind->value, ASN_END_OF_MIB_VIEW)) return -2;
    if (rc == 0 && binder.operation == SNMP_OP_GET &&
        (isException(varbind->value, ASN_NO_SUCH_OBJECT) || isException(varbind->value, ASN_NO_SUCH_INSTANCE)))
        return -2;
    if (rc == 0 || rc == -2) return rc;
    if (binder.error_status == 0) binder.error_status = SNMP_ERR_GENERR;
    pdu_->error_status = static_cast<int32_t>(binder.error_status);
    return -1;
}

// Walks one varbind on until an object the requester may see is found or
// the MIB ends (then the varbind gets back its requested name with
// endOfMibView and *ended is set). ranPast: the module already said its
// subtree has nothing more.
int Run::walkOn(snmp_varBind* varbind, snmp_mib_node* node, bool ranPast, const snmp_container* requested, bool* ended) {
    for (;;) {
        int rc;
        bool moved = false;
        if (ranPast) {
            node = moveTo(varbind, snmp_mib_tree_position(node) + 1);
            moved = true;
            if (node == nullptr) {
                snmp_container* name = snmp_copy_container_value(varbind->name, requested);
                if (name != nullptr) varbind->name = name;
                setException(varbind, ASN_END_OF_MIB_VIEW);
                *ended = true;
                return 0;
            }
        }
        OwnedOid before(snmp_copy_container_value(nullptr, varbind->name));
        if (before == nullptr) {
            pdu_->error_status = SNMP_ERR_GENERR;
            return -1;
        }
        rc = callNext(node, varbind, moved);
        if (rc == -1) return -1;
        // A module that does not move forward has nothing more to give.
        bool forward = snmp_compare_oid_subids(varbind->name, before.get(), 0) > 0 ||
                       (moved && (node->flags & SNMP_MOH_SCALAR));
        ranPast = rc == -2 || !forward;
        if (!ranPast && acceptable(varbind)) return 0;
    }
}

int Run::getNext(snmp_request* pdu) {
    uint32_t count = pdu->varbind_count;
    std::vector<OwnedOid> requested(count);
    std::vector<snmp_mib_node*> nodes(count, nullptr);
    std::vector<char> moved(count, 0);
    std::vector<char> ended(count, 0);
    for (uint32_t i = 0; i < count; i++) {
        snmp_varBind* varbind = &pdu->varbinds[i];
        requested[i].reset(snmp_copy_container_value(nullptr, varbind->name));
        if (requested[i] == nullptr || varbind->name == nullptr || varbind->name->value_rep != SNMP_REP_OID) {
            pdu->error_status = SNMP_ERR_GENERR;
            pdu->error_index = static_cast<int32_t>(i + 1);
            return SNMP_RC_NOK;
        }
        bool m = false;
        nodes[i] = enterSubtree(varbind, &m);
        moved[i] = m;
        if (nodes[i] == nullptr) {
            snmp_container* name = snmp_copy_container_value(varbind->name, requested[i].get());
            if (name != nullptr) varbind->name = name;
            setException(varbind, ASN_END_OF_MIB_VIEW);
            ended[i] = 1;
        }
    }
    uint32_t i = 0;
    while (i < count) {
        if (ended[i]) {
            i++;
            continue;
        }
        snmp_mib_node* node = nodes[i];
        uint32_t n = 1;
        if (!(node->flags & SNMP_MOH_SCALAR)) {
            while (i + n < count && !ended[i + n] && nodes[i + n]->handler == node->handler &&
                   !(nodes[i + n]->flags & SNMP_MOH_SCALAR) && (node->batchLimit == 0 || n < node->batchLimit))
                n++;
        }
        std::vector<OwnedOid> before(n);
        for (uint32_t j = 0; j < n; j++) before[j].reset(snmp_copy_container_value(nullptr, pdu->varbinds[i + j].name));
        int rc;
        if (n == 1) {
            rc = callNext(node, &pdu->varbinds[i], moved[i]);
            if (rc == -1) {
                pdu->error_index = static_cast<int32_t>(i + 1);
                return SNMP_RC_NOK;
            }
        } else {
            snmp_binder binder = {SNMP_OP_GETNEXT, 0, 0, n, &pdu->varbinds[i]};
            rc = snmp_mib_node_call(node, &binder);
            if (rc != 0 && rc != -2) {
                pdu->error_status = SNMP_ERR_GENERR;
                pdu->error_index = static_cast<int32_t>(i + (binder.error_index != 0 ? binder.error_index : 1));
                return SNMP_RC_NOK;
            }
        }
        for (uint32_t j = 0; j < n; j++) {
            snmp_varBind* varbind = &pdu->varbinds[i + j];
            bool forward = before[j] != nullptr && snmp_compare_oid_subids(varbind->name, before[j].get(), 0) > 0;
            bool ranPast = isException(varbind->value, ASN_END_OF_MIB_VIEW) || (n == 1 && rc == -2) ||
                           (!forward && !(moved[i + j] && (node->flags & SNMP_MOH_SCALAR)));
            if (!ranPast && acceptable(varbind)) continue;
            bool e = false;
            if (walkOn(varbind, node, ranPast, requested[i + j].get(), &e) != 0) {
                pdu->error_index = static_cast<int32_t>(i + j + 1);
                return SNMP_RC_NOK;
            }
            ended[i + j] = e;
        }
        i += n;
    }
    for (uint32_t k = 0; k < count; k++) {
        if (ended[k]) return SNMP_RC_NOK;  // error status 0: endOfMibView in a varbind
    }
    return 0;
}

// One pass of a SET over varbinds [0, limit): handlers of nodes with needFlag
// (0: all) are called batch by batch. Returns 0 or SNMP_RC_NOK with the error
// set (failStatus, or the handler's own when failStatus is 0).
int Run::pass(uint32_t op, uint32_t limit, uint16_t needFlag, uint32_t failStatus) {
    int result = 0;
    uint32_t i = 0;
    while (i < limit) {
        snmp_varBind* varbind = &pdu_->varbinds[i];
        snmp_mib_node* node = snmp_mib_tree_find(varbind);
        if (node == nullptr) {
            if (op == SNMP_OP_UNDO) return result;
            if (op == SNMP_OP_FINAL) {
                i++;
                continue;
            }
            failAt(SNMP_ERR_NOCREATION, i + 1);
            return SNMP_RC_NOK;
        }
        uint32_t n = sameButton(pdu_, i, node, false);
        if (n > limit - i) n = limit - i;
        if (needFlag == 0 || (node->flags & needFlag)) {
            snmp_binder binder = {op, 0, 0, n, varbind};
            if (snmp_mib_node_call(node, &binder) != 0 && op != SNMP_OP_FINAL) {
                uint32_t status = failStatus != 0 ? failStatus : binder.error_status;
                if (op == SNMP_OP_UNDO && binder.error_status != 0) status = binder.error_status;
                failAt(status != 0 ? status : SNMP_ERR_GENERR,
                       i + (binder.error_index != 0 ? binder.error_index : 1));
                result = SNMP_RC_NOK;
                if (op != SNMP_OP_UNDO) return result;  // UNDO goes on: the last failure decides
            }
        }
        i += n;
    }
    return result;
}

int Run::set() {
    uint32_t count = pdu_->varbind_count;
    for (uint32_t i = 0; i < count; i++) {
        snmp_varBind* varbind = &pdu_->varbinds[i];
        if (!inView(varbind->name, 0)) {
            failAt(SNMP_ERR_NOACCESS, i + 1);
            return SNMP_RC_NOT_IN_VIEW;
        }
        if (snmp_mib_tree_find(varbind) == nullptr) {
            failAt(SNMP_ERR_NOTWRITABLE, i + 1);
            return SNMP_RC_NOK;
        }
    }
    // The check pass: the varbinds before the one that failed are those the
    // UNDO pass must restore.
    uint32_t covered = count;
    bool failed = false;
    for (uint32_t i = 0; i < count && !failed;) {
        snmp_varBind* varbind = &pdu_->varbinds[i];
        snmp_mib_node* node = snmp_mib_tree_find(varbind);
        uint32_t n = sameButton(pdu_, i, node, false);
        snmp_binder binder = {SNMP_OP_SET, 0, 0, n, varbind};
        if (snmp_mib_node_call(node, &binder) != 0) {
            uint32_t at = i + (binder.error_index != 0 ? binder.error_index : 1);
            failAt(binder.error_status != 0 ? binder.error_status : SNMP_ERR_GENERR, at);
            covered = at - 1;
            failed = true;
        }
        i += n;
    }
    if (!failed) failed = pass(SNMP_OP_END_OF_SET, count, SNMP_MOH_END_OF_SET, 0) != 0;
    if (!failed) failed = pass(SNMP_OP_COMMIT, count, 0, SNMP_ERR_COMMITFAILED) != 0;
    if (failed) pass(SNMP_OP_UNDO, covered, 0, SNMP_ERR_UNDOFAILED);
    int32_t status = pdu_->error_status;
    int32_t index = pdu_->error_index;
    pass(SNMP_OP_FINAL, count, SNMP_MOH_FINAL, 0);
    pdu_->error_status = status;
    pdu_->error_index = index;
    return failed ? SNMP_RC_NOK : 0;
}

int Run::getBulk() REQUIRES(snmp_engine_mutex()) {
    uint32_t count = pdu_->varbind_count;
    uint32_t nonRepeaters = pdu_->non_repeaters > 0 ? static_cast<uint32_t>(pdu_->non_repeaters) : 0;
    uint32_t repetitions = pdu_->max_repetitions > 0 ? static_cast<uint32_t>(pdu_->max_repetitions) : 0;
    if (nonRepeaters > count) nonRepeaters = count;
    if (nonRepeaters == 0 && repetitions == 0) {
        pdu_->varbind_count = 0;
        return 0;
    }
    int first = getNext(pdu_);
    if (first != 0 && pdu_->error_status != 0) return first;
    // The size limit: the message handler's for this request, never more
    // than a message of the engine's buffer holds.
    uint32_t limit = SNMP_MSG_BUFFER_SIZE - 232;
    if (snmp_mh_max_resp_size > 0 && static_cast<uint32_t>(snmp_mh_max_resp_size) < SNMP_MSG_BUFFER_SIZE)
        limit = static_cast<uint32_t>(snmp_mh_max_resp_size);
    uint32_t used = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t size = estimate_size(&pdu_->varbinds[i]);
        if (size > limit - used) {
            if (i == 0) {
                failAt(SNMP_ERR_TOOBIG, 0);
                pdu_->varbind_count = 0;
                return SNMP_RC_NOK;
            }
            pdu_->varbind_count = i;
            return 0;
        }
        used += size;
    }
    if (repetitions == 0) {
        pdu_->varbind_count = nonRepeaters;
        return first;
    }
    uint32_t repeaters = count - nonRepeaters;
    bool allEnded = true;
    for (uint32_t j = nonRepeaters; j < count; j++) {
        if (!isException(pdu_->varbinds[j].value, ASN_END_OF_MIB_VIEW)) allEnded = false;
    }
    if (repeaters == 0 || allEnded) return first;
    std::unique_ptr<snmp_request, RequestFree> scratch(snmp_create_snmp_request(pdu_->version, repeaters));
    if (scratch == nullptr) return 0;
    scratch->securityModel = pdu_->securityModel;
    scratch->securityLevel = pdu_->securityLevel;
    scratch->pdu_type = SNMP_PDU_GETNEXT;
    for (uint32_t j = 0; j < repeaters; j++) {
        if (copy_varBind(&scratch->varbinds[j], &pdu_->varbinds[nonRepeaters + j]) != 0) return 0;
    }
    uint32_t answer = count;
    uint32_t slots = pdu_->varbind_capacity < 4096 ? pdu_->varbind_capacity : 4096;
    int result = first;
    for (uint32_t rep = 2; rep <= repetitions && answer + repeaters <= slots; rep++) {
        scratch->error_status = scratch->error_index = 0;
        int rc = getNext(scratch.get());
        if (rc != 0 && scratch->error_status != 0) {
            failAt(static_cast<uint32_t>(scratch->error_status), nonRepeaters + static_cast<uint32_t>(scratch->error_index));
            pdu_->varbind_count = answer;
            return rc;
        }
        allEnded = true;
        for (uint32_t j = 0; j < repeaters; j++) {
            uint32_t size = estimate_size(&scratch->varbinds[j]);
            if (size > limit - used || copy_varBind(&pdu_->varbinds[answer], &scratch->varbinds[j]) != 0) {
                pdu_->varbind_count = answer;
                return 0;
            }
            used += size;
            answer++;
            if (!isException(scratch->varbinds[j].value, ASN_END_OF_MIB_VIEW)) allEnded = false;
        }
        result = rc;
        if (allEnded) break;
    }
    pdu_->varbind_count = answer;
    return result;
}

}  // namespace

// ---------------------------------------------------------------- interfaces

int handle_snmp_request(snmp_request* pdu) {
    SnmpEngineLock lock;
    if (pdu == nullptr) return SNMP_RC_NOK;
    if (snmp_mib_tree_instantiate() != 0) {
        pdu->error_status = SNMP_ERR_GENERR;
        return SNMP_RC_NOK;
    }
    Run run(pdu);
    int rc = run.rights();
    if (rc != 0) return rc;
    switch (pdu->pdu_type) {
    case SNMP_PDU_GET: return run.get();
    case SNMP_PDU_GETNEXT: return run.getNext(pdu);
    case SNMP_PDU_SET: return run.set();
    case SNMP_PDU_GETBULK: return run.getBulk();
    default:
        pdu->error_status = SNMP_ERR_GENERR;
        pdu->error_index = 0;
        return SNMP_RC_NOK;
    }
}

int copy_varBind(snmp_varBind* destination, const snmp_varBind* source) {
    if (destination == nullptr || source == nullptr) return SNMP_RC_NOK;
    destination->reserved = source->reserved;
    const snmp_container* from[2] = {source->name, source->value};
    snmp_container** to[2] = {&destination->name, &destination->value};
    for (int k = 0; k < 2; k++) {
        if (from[k] == nullptr) {
            snmp_free_container(*to[k]);
            *to[k] = nullptr;
            continue;
        }
        snmp_container* c = snmp_copy_container_value(*to[k], from[k]);
        if (c == nullptr) return SNMP_RC_NOK;
        *to[k] = c;
    }
    return 0;
}

uint32_t estimate_size(const snmp_varBind* varbind) {
    // Encoded with the engine's own encoder, so the count is the real one.
    uint8_t buffer[SNMP_MSG_BUFFER_SIZE];
    uint8_t* pos = buffer + sizeof buffer;
    uint32_t free = sizeof buffer;
    if (varbind == nullptr || varbind->name == nullptr || varbind->value == nullptr ||
        asn_encode_primitive_reverse(&pos, &free, varbind->value) != 0 ||
        asn_encode_primitive_reverse(&pos, &free, varbind->name) != 0)
        return UINT32_MAX;
    uint32_t content = static_cast<uint32_t>(buffer + sizeof buffer - pos);
    if (asn_encode_header_reverse(pos, &free, ASN_SEQUENCE, content) == nullptr) return UINT32_MAX;
    return static_cast<uint32_t>(sizeof buffer) - free;
}

int snmp_get_tc_for_oid(const snmp_container* oid, snmp_container* info) {
    if (oid == nullptr || oid->value_rep != SNMP_REP_OID) return SNMP_RC_INVALID_OID;
    if (info == nullptr) return SNMP_RC_NOK;
    return SNMP_RC_NOT_FOUND;
}
