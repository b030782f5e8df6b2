/* The result codes of the library. 0 is success; Windows and PC/SC error values pass through unchanged. */
#ifndef KVTOKEN_RESULT_H
#define KVTOKEN_RESULT_H

/* clang-format off */

/* Common library */
#define KV_E_FAIL                0xE0600000u /* generic failure */
#define KV_E_WAIT_FAILED         0xE0600001u /* a wait on a kernel object failed */
#define KV_E_NO_MEMORY           0xE0600002u /* an allocation failed */
#define KV_E_BAD_DATA            0xE0600003u /* malformed data, or a step that failed */
#define KV_E_BAD_LENGTH          0xE0600004u /* a length that cannot be right */
#define KV_E_BUFFER_TOO_SMALL    0xE0600005u /* the needed size has been written back */
#define KV_E_VERIFY_FAILED       0xE0600006u /* a signature does not verify */
#define KV_E_INVALID_PARAM       0xE0600007u /* a NULL or invalid argument */
#define KV_E_NOT_FOUND           0xE0600008u /* no such element */
#define KV_E_SHM_OFFSET          0xE0600009u /* an offset outside a shared memory */
#define KV_E_SHM_RANGE           0xE060000Au /* a range that leaves a shared memory */
#define KV_E_TIMEOUT             0xE060000Bu /* a wait timed out */
#define KV_E_CHANNEL_NOT_FOUND   0xE060000Cu /* the channel is unknown, or its peer stopped answering */
#define KV_E_END_OF_LIST         0xE060000Du /* a list walk reached the end */
#define KV_E_NOT_SUPPORTED       0xE0600013u /* no implementation of this algorithm or key type */
#define KV_E_MUTEX_NOT_FOUND     0xE0600015u /* a named mutex does not exist */
#define KV_E_KDF_FAILED          0xE0600016u /* SM2 key derivation failed */
#define KV_E_NOT_OPEN            0xE0600017u /* the customer memory is not open */
#define KV_E_RANDOM_FAILED       0xE0600018u /* the random generator failed */
#define KV_E_NEEDS_ONE_PART      0xE0600019u /* this key's SM2 ciphertext order needs the message in one call */
#define KV_E_XML_PARSE           0xE0609000u /* an XML text could not be parsed */
#define KV_E_GENERIC_FAILURE     0xE0FFFFFFu /* RSA key generation failed, or the UI is off */
#define KV_E_NOT_STARTED         0xFFFFFFFFu /* a stop without a matching start */

/* Device access */
#define DEV_E_NOT_INITIALISED    0xE0601000u /* the device manager has not been started */
#define DEV_E_DEVICE_ABSENT      0xE0601001u /* no key, or it could not be opened */
#define DEV_E_BAD_SLOT           0xE0601002u /* a slot number outside 1..32 */
#define DEV_E_NO_MEMORY          0xE0601003u /* an allocation failed */
#define DEV_E_INVALID_PARAM      0xE0601004u /* a bad argument, parameter id, transport or channel */
#define DEV_E_FILTERED           0xE0601005u /* the device filters reject this device */
#define DEV_E_TRANSPORT          0xE0601008u /* the transport failed */
#define DEV_E_RETRIES            0xE0601009u /* retries exhausted, or no answer data */
#define DEV_E_IO_TIMEOUT         0xE060100Du /* the device stayed busy */
#define DEV_E_CARD_STATUS        0xE0610000u /* plus the key's status word; 63Cx is a wrong PIN with x tries left */
#define DEV_E_RESULT_PENDING     0xE0616AA6u /* the result still sits in the key's buffer */
#define DEV_E_SM_BAD_PADDING     0xE0616FFBu /* a badly padded secure answer, or a session that the key forgot */
#define DEV_E_SESSION_LOST       0xE0616FFFu /* the secure session is lost */
#define DEV_E_DEVICE_STATUS      0xE0619000u /* plus the error byte of a status frame */
#define DEV_E_WAIT_TIMEOUT       0xE06190F0u /* a poll ended while the key was still waiting */
#define DEV_E_BAD_FRAME          0xE0619FFBu /* a malformed frame */
#define DEV_E_SM_BAD_LENGTH      0xE061FFFEu /* a secure answer that is not whole blocks */
#define DEV_E_NEGOTIATION        0xE061FFFFu /* no secure session could be agreed with the key */

/* Card commands */
#define COS_E_OFFSET_RANGE       0xE0602000u /* a file offset that the card cannot address */
#define COS_E_BAD_ANSWER         0xE0602001u /* an answer that does not have its command's layout */
#define COS_E_BUFFER_TOO_SMALL   0xE0602002u /* an answer longer than the room for it */

/* Slot API and token core */
#define SLOT_E_BAD_SLOT          0xE0603000u /* no key in this slot, or it could not be locked */
#define SLOT_E_NOT_SUPPORTED     0xE0603001u /* this key or driver cannot do it */
#define SLOT_E_NO_KEY_SLOT       0xE0603002u /* a recorded key has no key slot */
#define SLOT_E_INVALID_PARAM     0xE0603004u /* a NULL or invalid argument */
#define SLOT_E_BAD_HANDLE        0xE0603005u /* an unknown or stale handle */
#define SLOT_E_KEY_USAGE         0xE0603006u /* the key may not be used for this */
#define SLOT_E_CANCELLED         0xE0603007u /* the user cancelled or refused */
#define SLOT_E_KEY_TIMEOUT       0xE0603008u /* the user did not answer in time */
#define SLOT_E_INIT_FAILED       0xE0603009u /* a start-up step failed */
#define SLOT_E_UI_FAILED         0xE060300Au /* the UI server could not be reached */
#define SLOT_E_HASH_FINISHED     0xE060300Bu /* the hash takes no more data */
#define SLOT_E_BUFFER_TOO_SMALL  0xE060300Cu /* the needed size has been written back */
#define SLOT_E_NO_CACHED_PIN     0xE060300Du /* the PIN cache is empty */
#define SLOT_E_HASH_STATE        0xE060300Eu /* the hash is not in a state that allows this */
#define SLOT_E_REMOTE_SESSION    0xE0603011u /* refused in a remote desktop session */
#define SLOT_E_UI_ENDED          0xE0603014u /* the dialog ended before the key answered */
#define SLOT_E_DIALOG_CLOSED     0xE0603015u /* a dialog closed before the user answered it */

/* Token file system */
#define SLOT_E_NOT_FORMATTED     0xE0603100u /* the token has not been initialised */
#define SLOT_E_NO_CURRENT_FILE   0xE0603101u /* no file is selected */
#define SLOT_E_FILE_RANGE        0xE0603102u /* a range that leaves the file */
#define SLOT_E_CHAIN_BROKEN      0xE0603103u /* a file's block chain is damaged */
#define SLOT_E_CNT_NOT_FOUND     0xE0603104u /* no such container */
#define SLOT_E_BAD_CNT_INDEX     0xE0603105u /* a container index out of range */
#define SLOT_E_NO_CERT           0xE0603106u /* the container has no such certificate */
#define SLOT_E_BAD_SKEY          0xE0603107u /* no such session key */
#define SLOT_E_NO_FREE_ENTRY     0xE0603108u /* every entry is taken */
#define SLOT_E_EXISTS            0xE0603109u /* it exists already */
#define SLOT_E_NOT_FOUND         0xE060310Au /* no such file or object */
#define SLOT_E_NO_SPACE          0xE060310Bu /* the token is full */
#define SLOT_E_NAME_EXISTS       0xE060310Cu /* the name is taken */
#define SLOT_E_OLD_KEY_LOST      0xE060310Du /* the call failed, and the key that it was to replace may be gone */

/* In-process Slot list */
#define SLOT_E_LIST_NOT_LOADED   0xE060001Du /* the list has not been loaded */
#define SLOT_E_NO_ENTRY          0xE0603FFFu /* the list lacks this function */

/* clang-format on */

#endif
