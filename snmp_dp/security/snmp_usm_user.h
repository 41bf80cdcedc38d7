// usmUserTable and usmUserSpinLock of SNMP-USER-BASED-SM-MIB (RFC 3414)
// under 1.3.6.1.6.3.15.1.2: the engine's SNMPv3 users with their
// authentication and privacy protocols and keys. Rows are indexed by engine ID
// then user name, each with its length; a row with an empty engine ID serves
// any engine and is not shown to managers.
//
// Keys are never printed and never shown: the key-change columns read as
// empty strings (RFC 3414).
#pragma once

#include <stdint.h>

#include "snmp_dp/security/snmp_table.h"
#include "snmp_dp/engine/snmp_lock.h"

#define SNMP_USM_KEY_LEN 20
#define SNMP_USM_PUBLIC_LEN 32
// snmp_usm_user_row::keyFlags
#define SNMP_USM_AUTH_KEY_LOCALIZED 0x01
#define SNMP_USM_PRIV_KEY_LOCALIZED 0x02
// Privacy protocol codes: 1 none; 2 (DES) is known to the key handling only,
// the engine performs no encryption.
#define SNMP_PRIV_NONE 1
#define SNMP_PRIV_DES 2

struct snmp_usm_user_row {
    snmp_adminString engineID;  // 0..32; empty: any engine
    snmp_adminString userName;  // 1..32, also usmUserSecurityName
    uint8_t keyFlags;           // SNMP_USM_*_KEY_LOCALIZED
    int32_t authProtocol;       // SNMP_AUTH_NONE, _HMAC_MD5 (or 16), _HMAC_SHA
    int32_t privProtocol;       // SNMP_PRIV_NONE or _DES
    uint8_t authKey[SNMP_USM_KEY_LEN];  // 16 octets used for MD5, 20 for SHA-1
    uint8_t privKey[SNMP_USM_KEY_LEN];  // 16 used
    uint8_t usmUserPublic[SNMP_USM_PUBLIC_LEN];
    uint32_t publicLength;
    snmp_row_state row;  // columns: cloned, authentication key set, privacy key set
};

// The record that makes a user (the default configuration) and that the set
// hook receives (with empty passwords). A key is made from a password when
// one is given, else taken from the record with its localised flag.
struct snmp_usm_user_values {
    snmp_adminString engineID;
    snmp_adminString userName;
    uint32_t authPasswordLength;
    const uint8_t* authPassword;
    uint32_t privPasswordLength;
    const uint8_t* privPassword;
    uint8_t authKeyLocalized;
    uint8_t privKeyLocalized;
    uint8_t authKey[SNMP_USM_KEY_LEN];
    uint8_t privKey[SNMP_USM_KEY_LEN];
    const char* authProtocol;  // OID text, or NULL for usmNoAuthProtocol
    const char* privProtocol;  // OID text, or NULL for usmNoPrivProtocol
    uint32_t storageType;
    uint32_t status;
};

// The user of the SNMPv3 request being processed (set by the SNMPv3
// security check; NULL for other requests): the Own key-change columns may
// be set only by the user itself.
extern snmp_usm_user_row* current_usm_user_p GUARDED_BY(snmp_engine_mutex());
extern int snmp_usm_create_user_rc GUARDED_BY(snmp_engine_mutex());

// Starts usmUserSpinLock and registers 1.3.6.1.6.3.15.1.2 (node flags 5):
// 0, SNMP_RC_OUT_OF_MEMORY, or the registration's code.
int snmp_usm_init_usmUser(void);

// A row from a record, or NULL with the reason in snmp_usm_create_user_rc:
// SNMP_RC_NULL_PTR no user name; SNMP_RC_INCORRECT_LENGTH a name of 0 or more
// than 32 octets or an engine ID of more than 32; SNMP_RC_OUT_OF_MEMORY;
// SNMP_RC_NOK a storage type outside 1..5, a status outside 1..6, an unknown
// protocol, authentication on a readOnly row, privacy without authentication,
// or a password shorter than 8 characters.
snmp_usm_user_row* snmp_usm_create_userEntry(const snmp_usm_user_values* values);
void snmp_usm_free_userEntry(snmp_usm_user_row* row);
// 0; SNMP_RC_NULL_PTR no row or user name; SNMP_RC_INCORRECT_LENGTH lengths;
// SNMP_RC_DUPLICATE exists (the row stays the caller's); SNMP_RC_OUT_OF_MEMORY.
int snmp_usm_add_userEntry(snmp_usm_user_row* row);
int snmp_usm_add_user_entry(const snmp_usm_user_values* values);
// key: a row (or record of its shape) with engine ID and user name set.
int snmp_usm_delete_userEntry(const snmp_usm_user_row* key);
int snmp_usm_delete_user_entry(const snmp_adminString* engineID, const snmp_adminString* userName);
// The first row, or with nonzero flag the first row with an engine ID.
snmp_usm_user_row* snmp_first_usm_userEntry(int flag);
// The row with exactly this engine ID and user name; failing that, when the
// engine ID is not empty, the row with an empty engine ID and that name.
snmp_usm_user_row* snmp_usm_find_userEntry(const snmp_adminString* engineID, const snmp_adminString* userName);
int snmp_usm_cleanup_userTable(int mode);
int snmp_usm_destroy_user_table(void);
// The periodic clean-up; returns its argument.
void* snmp_usm_cleanup(void* argument);

int snmp_usm_user_request(snmp_binder* binder);

void snmp_usm_print_userTable(void);
void snmp_usm_print_config(void);
const snmp_usm_user_values* snmp_print_usm_user_data(const snmp_usm_user_values* values);

// The configuration's set hook: 0 accepts.
int remote_snmp_usm_user_set(uint32_t op, const snmp_usm_user_values* values);
