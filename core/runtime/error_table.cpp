/*
 * Turns an error code into a French message in two steps: the upper 16 bits select a module's
 * error object, and that object searches its own constant table for the whole code. The objects
 * are created through the class registry, so RegisterErrorClasses has to run before CreateErrors
 * for the three classes here to be found. CKErrorTable owns both the objects and the array that
 * holds them. A null array means nothing is loaded, and lookups then answer null instead of a
 * text.
 */
#include "core/runtime/error_table.h"

#include <cstdint>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"

namespace {

// The code is stored whole, module bits included, so a search compares it directly without
// masking.
struct ErrorText {
  std::uint32_t code;
  const char* text;  // Latin-1
};

// Some strings are split after an escape because a hex escape swallows every hex digit that
// follows: "\xE9" joined to "chou" would be read as \xE9c. Keep the split wherever the next letter
// is a to f or a digit. Code 0x10001 has no row and therefore gets the fallback text.
constexpr ErrorText kGraphicsTexts[] = {
    {0x10000, "L'attachement du plugin \xE0 \xE9" "chou\xE9."},
    {0x10002, "L'initialisation du moteur graphique a \xE9" "chou\xE9" "e. V\xE9rifier que vous avez une version r\xE9" "cente de DirectX. Et essayer aussi de fermer toutes les applications actuellement ouverte (3DSMAX, MAYA, etc...) et de relancer l'application."},
    {0x10003, "La cr\xE9" "ation du raster \xE0 \xE9" "chou\xE9" "e"},
    {0x10004, "La destruction du raster \xE0 \xE9" "chou\xE9" "e"},
    {0x10005, "Le stream n'a pu etre ouvert"},
    {0x10006, "La g\xE9om\xE9trie n'a pu etre cr\xE9\xE9" "e"},
    {0x10007, "La g\xE9om\xE9trie n'a pu etre sauvegard\xE9" "e"},
    {0x10008, "La g\xE9om\xE9trie n'a pu etre charg\xE9" "e"},
    {0x10009, "Une g\xE9om\xE9trie ne peut etre cr\xE9\xE9" "e sans vertice"},
    {0x1000A, "Une g\xE9om\xE9trie ne peut etre cr\xE9\xE9" "e sans indices de triangulation"},
    {0x1000B, "La g\xE9om\xE9trie ne dispose pas de coordonn\xE9" "es de textures alors que le nombre de sets de texture est diff\xE9rent de 0"},
    {0x1000C, "La g\xE9om\xE9trie dispose de coordonn\xE9" "es de textures alors que le nombre de sets de texture est 0"},
    {0x1000D, "Le skin n'a pu etre cr\xE9\xE9"},
    {0x1000E, "La cr\xE9" "ation d'un skin n\xE9" "cessite un CHierarchyNode (a_pHierarchyNode) non NULL"},
    {0x1000F, "La cr\xE9" "ation d'un skin n\xE9" "cessite un tableau de poids (a_pVertexWeights) non NULL"},
    {0x10010, "La cr\xE9" "ation d'un skin n\xE9" "cessite un tableau d'association bones/ vertex (a_ui32VertexIndices) non NULL"},
    {0x10011, "La hi\xE9rarchie n'a pu etre cr\xE9" "er"},
    {0x10012, "Une hi\xE9rarchie ne peut pas avoir 0 bones"},
    {0x10013, "Une hi\xE9rarchie doit avoir un bone Root"},
    {0x10014, "La hi\xE9rachie de bones ne contient pas le bon nombre de bones"},
    {0x10015, "Le num\xE9ro du bone est invalide"},
    {0x10016, "La texture n'a pas pu \xEAtre lu"},
    {0x10017, "Le dictionaire de texture n'a pu \xEAtre cr\xE9" "er"},
    {0x10018, "Le dictionaire de texture n'a pu \xEAtre lu"},
    {0x10019, "Le dictionaire de texture n'a pu \xEAtre sauvegard\xE9"},
    {0x1001A, "Un Ground ne peut \xEAtre cr\xE9\xE9 sans vertex"},
    {0x1001B, "Un Ground ne peut \xEAtre cr\xE9\xE9 sans triangle"},
    {0x1001C, "OwnerType du BoundingVolume non valide"},
};
constexpr const char* kGraphicsUndocumented = "L'erreur n'est pas document\xE9" "e par le module KGL";
constexpr ErrorText kCoreTexts[] = {
    {0x20000, "Le fichier demand\xE9 n'a pu \xEAtre ouvert."},
    {0x20001, "La sauvegarde de cet objet a chang\xE9 et on a plus besoin de lire les anciennes donn\xE9" "es. il faut donc faire un seek dans le fichier."},
    {0x20002, "La lecture de l'objet n'a pas \xE9t\xE9 faite avec succ\xE8s (surement \xE0 cause de changement de version). Les donn\xE9" "es de l'objet sont donc remis \xE0 leur valeur par d\xE9" "faut."},
};
constexpr const char* kCoreUndocumented = "L'erreur n'est pas document\xE9" "e par le module KCore";
// The numbering has gaps: 0x30004 and 0x3001B have no row and resolve to the fallback text. Rows
// are matched by code and not by position, so a gap needs no placeholder.
constexpr ErrorText kInputTexts[] = {
    {0x30000, "L'initialisation des libraries pour la gestion des pads a \xE9" "chou\xE9" "e"},
    {0x30001, "La commande a mapp\xE9 est en dehors des possibilit\xE9s du pad"},
    {0x30002, "La commande a mapp\xE9 est en dehors des possibilit\xE9s de la souris"},
    {0x30003, "La commande a mapp\xE9 est en dehors des possibilit\xE9s du clavier"},
    {0x30005, "Le nombre d'\xE9tat de retour du filtre \xE0 seuil est supp\xE9rieur au nombre maximum autoris\xE9 (par defaut:4)"},
    {0x30006, "La cr\xE9" "ation du device8 par DirectInput a \xE9" "chou\xE9" "e"},
    {0x30007, "La cr\xE9" "ation du clavier par DirectInput a \xE9" "chou\xE9" "e"},
    {0x30008, "Le formattage des donn\xE9" "es pour le clavier par DirectInput a \xE9" "chou\xE9" "e"},
    {0x30009, "L'initialisation du niveau de coop\xE9ration du clavier entre les applications par DirectInput a \xE9" "chou\xE9" "e"},
    {0x3000A, "L'initialisation du clavier par DirectInput a \xE9" "chou\xE9" "e"},
    {0x3000B, "L'initialisation des propri\xE9t\xE9s du clavier par DirectInput a \xE9" "chou\xE9" "e"},
    {0x3000C, "La cr\xE9" "ation de la souris par DirectInput a \xE9" "chou\xE9" "e"},
    {0x3000D, "Le formattage des donn\xE9" "es pour la souris par DirectInput a \xE9" "chou\xE9" "e"},
    {0x3000E, "L'initialisation du niveau de coop\xE9ration de la souris entre les applications par DirectInput a \xE9" "chou\xE9" "e"},
    {0x3000F, "L'initialisation de la souris par DirectInput a \xE9" "chou\xE9" "e"},
    {0x30010, "L'initialisation des propri\xE9t\xE9s de la souris par DirectInput a \xE9" "chou\xE9" "e"},
    {0x30011, "La cr\xE9" "ation du pad par DirectInput a \xE9" "chou\xE9" "e"},
    {0x30012, "Le formattage des donn\xE9" "es pour le pad par DirectInput a \xE9" "chou\xE9" "e"},
    {0x30013, "L'initialisation du niveau de coop\xE9ration du pad entre les applications par DirectInput a \xE9" "chou\xE9" "e"},
    {0x30014, "L'\xE9num\xE9ration des possibilit\xE9s du pad a \xE9" "chou\xE9" "e"},
    {0x30015, "L'initialisation du pad par DirectInput a \xE9" "chou\xE9" "e"},
    {0x30016, "L'initialisation des propri\xE9t\xE9s du pad par DirectInput a \xE9" "chou\xE9" "e"},
    {0x30017, "La cr\xE9" "ation des vibrations du pad par directinput a \xE9" "chou\xE9" "e"},
    {0x30018, "L'ouverture des port des pads de la PS2 a \xE9" "chou\xE9" "e"},
    {0x30019, "Le pad est d\xE9" "connect\xE9"},
    {0x3001A, "Le pad n'est pas stable"},
    {0x3001C, "Aucuns claviers trouv\xE9s"},
    {0x3001D, "Clavier non cr\xE9\xE9"},
    {0x3001E, "Donn\xE9" "es du clavier non r\xE9" "cup\xE9r\xE9" "es"},
    {0x3001F, "Donn\xE9" "es du clavier non lues"},
    {0x30020, "Aucunes souris trouv\xE9s"},
    {0x30021, "Souris non cr\xE9\xE9"},
    {0x30022, "Donn\xE9" "es de loa souris non r\xE9" "cup\xE9r\xE9" "es"},
    {0x30023, "Donn\xE9" "es de la souris non lues"},
    {0x30024, "Aucuns pads trouv\xE9s"},
    {0x30025, "Pad non cr\xE9\xE9"},
    {0x30026, "Donn\xE9" "es du pad non r\xE9" "cup\xE9r\xE9" "es"},
    {0x30027, "Donn\xE9" "es du pad non lues"},
    {0x30028, "Probleme lors de la sauvegarde de la configuration utilisateur"},
};
constexpr const char* kInputUndocumented = "L'erreur n'est pas document\xE9" "e par le module DAZ";

// N is deduced from the array argument, so a table can gain or lose rows without a separate length
// to maintain.
template <std::size_t N>
const char* FindText(const ErrorText (&table)[N], std::int32_t code, const char* undocumented) {
  // A linear scan that returns at the first match; if a code appeared twice, the earlier row would
  // win. The cast makes both sides unsigned for the comparison.
  for (const ErrorText& entry : table)
    if (entry.code == static_cast<std::uint32_t>(code)) return entry.text;
  return undocumented;
}

}  // namespace

const char* CKGLError::GetMessage(std::int32_t code) const {
  return FindText(kGraphicsTexts, code, kGraphicsUndocumented);
}
const char* CKCoreError::GetMessage(std::int32_t code) const { return FindText(kCoreTexts, code, kCoreUndocumented); }
const char* CKILError::GetMessage(std::int32_t code) const { return FindText(kInputTexts, code, kInputUndocumented); }

// The class ids given in the K_CLASS lines, 1, 2 and 3, equal the upper 16 bits of each module's
// codes. That match is what lets the table use a module number as an array index.
void RegisterErrorClasses() {
  RegisterClass<CKGLError>(0, "CKGLError");
  RegisterClass<CKCoreError>(0, "CKCoreError");
  RegisterClass<CKILError>(0, "CKILError");
}

// Inside a destructor the virtual call resolves to this class's own ReleaseData, so an override in
// a derived class would not run here.
CKErrorTable::~CKErrorTable() { ReleaseData(); }

void CKErrorTable::DeletingDestructor(std::uint32_t flags) { DeleteRegisteredObject<CKErrorTable>(this, flags); }

// Can be called repeatedly: after the first call the array is null and the method returns at once.
// CreateErrors relies on this to start from an empty table.
void CKErrorTable::ReleaseData() {
  if (!m_ppErrors) return;
  // The bound is inclusive because the array has m_u32Count + 1 slots. Slot 0 is null, as are the
  // slots of modules for which no error object was made.
  for (std::uint32_t module = 0; module <= m_u32Count; ++module) {
    if (m_ppErrors[module]) m_ppErrors[module]->DeletingDestructor(kDeleteFree);
  }
  // The objects go first, since their only pointers here are in this array.
  FreeMemory(m_ppErrors);
  m_ppErrors = nullptr;
  m_u32Count = 0;
}

// The result is 1 on every path, so it does not tell whether objects were made. If the array
// cannot be allocated the table stays empty, and GetCount gives 0.
std::int32_t CKErrorTable::CreateErrors() {
  ReleaseData();
  CKClassRegistry* registry = GetClassRegistry();
  // Without a registry the count is 0, which also keeps the loop below from using the null
  // pointer.
  const std::uint32_t count = registry ? registry->GetMaxClassId(kFamilyError) : 0;
  // One extra slot lets module numbers index directly: a highest id of 3 gives slots 0 to 3. The
  // zeroing matters because skipped modules are not written later and must read as null.
  auto** errors = static_cast<CKError**>(AllocZeroedMemory(static_cast<std::size_t>(count) + 1, sizeof(CKError*)));
  if (!errors) return 1;
  for (std::uint32_t module = 1; module <= count; ++module) {
    // Ids may have gaps below the maximum; an id without a name is skipped and its slot stays
    // null.
    if (!registry->GetTypeName(kFamilyError, module)) continue;
    CKBase* object = CreateObjectByClass(kFamilyError, module);
    // Only error classes belong here; anything else made under family 14 is dropped.
    if (object && object->IsKindOf(CKError::kTypeId)) errors[module] = static_cast<CKError*>(object);
    else if (object) DestroyObject(object);
  }
  // The members are set only after the loop, so a lookup made while the objects are being created
  // still finds an empty table.
  m_ppErrors = errors;
  m_u32Count = count;
  return 1;
}

// Both 0 and numbers above the highest module are refused, so the index stays within the array.
// The result can still be null for a module in range whose slot is empty.
CKError* CKErrorTable::GetError(std::uint32_t module) const {
  if (!m_ppErrors || module == 0 || module > m_u32Count) return nullptr;
  return m_ppErrors[module];
}

// For 0x10003 the module is 0x10003 >> 16 = 1, so CKGLError searches for the full code. A negative
// code is shifted as unsigned: 0x80000000 gives module 0x8000, which yields null unless that many
// modules exist.
const char* CKErrorTable::GetMessage(std::int32_t code) const {
  CKError* error = GetError(ErrorCodeModule(code));
  return error ? error->GetMessage(code) : nullptr;
}
