/*
 * Builds the word list of the sample game's menus, pauses, shop, records and explanations in
 * English or French. One function appends string after string to a single vector, and a string's
 * position there is its FrontEndText value, so the order of the appends is the contract with the
 * enum in the header. Short runs are written in place, while longer ones come from a pair of
 * static tables, one per language, of which one is copied. The language changes the words but not
 * the number or order of the entries.
 */
#include "tools/samplegame/front_end.h"

namespace sample {

// Language 1 gives French and every other value gives English. A text has to be added in both
// languages and at the same place as its enumerator, because one entry too many or too few shifts
// the meaning of those after it. With the enum as it stands the list ends at 205 entries, the
// value of kFrontEndTextCount; for example kTextSound is 14 + 9 = 23, after the 14 opening texts
// and the nine event names.
std::vector<std::u16string> FrontEndTexts(std::uint32_t language) {
  std::vector<std::u16string> texts;
  if (language == 1) {
    // Fourteen texts, kTextLanguage to kTextPlaycore, so that the first event name pushed below
    // lands on index 14, kTextEvent1.
    texts = {u"Langue", u"OK", u"Menu principal", u"Aventure", u"Charger", u"S\u00E9rie \u00E0 deux",
             u"\u00C9preuves \u00E0 un joueur", u"\u00C9preuves \u00E0 deux", u"Vid\u00E9o", u"Quitter",
             u"\u00C9preuves", u"S\u00E9rie", u"Retour", u"Playcore"};
    // The events' names, by event index (the game manager's event text lists name them too).
    for (const char16_t* t : {u"Saut", u"Course", u"Tir \u00E0 la corde", u"Grenouilles", u"Ar\u00E8ne", u"Marteau",
                              u"Javelot", u"Combat musical", u"Course de chars"})
      texts.push_back(t);
    for (const char16_t* t : {u"Son", u"Volume", u"Musique", u"Voix", u"Par d\u00E9faut", u"Appliquer"}) texts.push_back(t);
  } else {
    texts = {u"Language", u"OK", u"Main menu", u"Adventure", u"Load", u"Two-player series", u"Events, one player",
             u"Events, two players", u"Video", u"Quit", u"Events", u"Series", u"Back", u"Playcore"};
    // The same event order as in the French branch: event index e is found at kTextEvent1 + e, so
    // index 5 is the hammer in both.
    for (const char16_t* t : {u"Jump", u"Race", u"Tug of war", u"Frogs", u"Arena", u"Hammer", u"Javelin",
                              u"Musical fight", u"Chariot race"})
      texts.push_back(t);
    for (const char16_t* t : {u"Sound", u"Volume", u"Music", u"Voices", u"Defaults", u"Apply"}) texts.push_back(t);
  }
  // The volume levels, 0 to 9.
  for (char16_t j = u'0'; j <= u'9'; ++j) texts.push_back(std::u16string(1, j));
  // The controls and the key configuration: its pages, the refusal and the rows' names (the game
  // actions of bindings 0-7 and 9, then 10-17).
  static const char16_t* const kEnglish[] = {
      u"Controls", u"Keys", u"Page 1", u"Page 2", u"That key is taken", u"Key summary",
      u"Jump", u"Strike", u"Next level", u"Validate", u"Guard", u"Turn camera left", u"Switch hero",
      u"Turn camera right", u"Pause", u"Up", u"Down", u"Left", u"Right", u"Target 1", u"Target 2", u"Confirm",
      u"Target 4"};
  // Six screen texts, then the 17 row names from kTextBindingName on. Row r of page p is entry p x
  // 9 + r, so the first row of page 1 is name 9, "Haut" here and "Up" in English.
  static const char16_t* const kFrench[] = {
      u"Commandes", u"Touches", u"Page 1", u"Page 2", u"Cette touche est prise", u"R\u00E9sum\u00E9 des touches",
      u"Saut", u"Frapper", u"Niveau suivant", u"Valider", u"Parade", u"Cam\u00E9ra \u00E0 gauche",
      u"Changer de h\u00E9ros", u"Cam\u00E9ra \u00E0 droite", u"Pause", u"Haut", u"Bas", u"Gauche", u"Droite",
      u"Cible 1", u"Cible 2", u"Confirmer", u"Cible 4"};
  // The choice between the two tables compiles only while both have the same length: arrays of
  // different sizes would decay to pointers, which a range for cannot walk. A word forgotten in
  // one language is therefore caught by the compiler, but one forgotten in both is not. The other
  // table pairs below are chosen the same way.
  for (const char16_t* t : language == 1 ? kFrench : kEnglish) texts.push_back(t);
  // The languages, each in its own.
  texts.push_back(u"English");
  // The two language names do not depend on the language asked for, so a player can find their own
  // from either setting.
  texts.push_back(u"Fran\u00E7ais");
  texts.push_back(language == 1 ? u"Touches par d\u00E9faut" : u"Default keys");
  // The event selection.
  static const char16_t* const kSelectionEnglish[] = {u"Competitors", u"Difficulty", u"Start", u"Easy", u"Normal", u"Hard"};
  static const char16_t* const kSelectionFrench[] = {u"Concurrents", u"Difficult\u00E9", u"Commencer", u"Facile", u"Normal",
                                                     u"Difficile"};
  for (const char16_t* t : language == 1 ? kSelectionFrench : kSelectionEnglish) texts.push_back(t);
  // The names are numbered from 1 while the enum counts from 0: competitor c is at
  // kTextCompetitor1 + c - 1.
  for (int c = 1; c <= 12; ++c) {
    std::u16string name = language == 1 ? u"Concurrent " : u"Competitor ";
    // The number is put together digit by digit: 7 gives "7", and 12 gives "1" and then "2". The
    // fixed leading 1 holds up to 19.
    if (c >= 10) name += u'1';
    name += static_cast<char16_t>(u'0' + c % 10);
    texts.push_back(name);
  }
  texts.push_back(language == 1 ? u"Quitter le jeu ?" : u"Quit the game?");
  texts.push_back(language == 1 ? u"Garder ce mode d'affichage ?" : u"Keep this display mode?");
  static const char16_t* const kEnglishGraphics[] = {u"Graphics", u"Screen position", u"Aspect", u"Display mode",
                                                     u"Brightness", u"Desktop", u"4:3", u"16:9", u"16:10", u"Any"};
  // The aspects come last and in step with the enum: kTextAspect43 is followed by 16:9 and 16:10,
  // and kTextAspectAny is three after it.
  static const char16_t* const kFrenchGraphics[] = {u"Graphismes", u"Position de l'\u00E9cran", u"Format",
                                                    u"Mode d'affichage", u"Luminosit\u00E9", u"Bureau", u"4:3",
                                                    u"16:9", u"16:10", u"Libre"};
  for (const char16_t* t : language == 1 ? kFrenchGraphics : kEnglishGraphics) texts.push_back(t);
  texts.push_back(language == 1 ? u"Partie" : u"Game");
  texts.push_back(language == 1 ? u"Revenir au menu principal ?" : u"Back to the main menu?");
  texts.push_back(language == 1 ? u"Un deuxi\u00E8me joueur se joint-il ?" : u"Does a second player join?");
  // Both languages share this word, yet it still takes its own entry, since an index stands for a
  // use and not for a spelling.
  texts.push_back(language == 1 ? u"Records" : u"Records");
  texts.push_back(language == 1 ? u"Pause" : u"Paused");
  texts.push_back(language == 1 ? u"\u00C9preuve en pause" : u"Event paused");
  texts.push_back(language == 1 ? u"Reprendre" : u"Resume");
  texts.push_back(language == 1 ? u"Quitter la partie ?" : u"Quit to the main menu?");
  texts.push_back(language == 1 ? u"Passer \u00E0 la s\u00E9rie ?" : u"Go on to the series?");
  // Five headings, the eight shop texts, the money line, 23 moves, four cards with their question,
  // five slots and two headers. The refusals name moves of this same table: article 2 of the shop
  // is move 11, "Dash", and article 6 is move 21, "Leap", counting moves from 0. Renaming or
  // moving one of these moves means changing its refusal too.
  static const char16_t* const kStoryEnglish[] = {
      u"Shop", u"Skills", u"Post cards", u"Save", u"Statistics",
      u"Bought", u"Not available", u"Not enough money", u"For sale", u"Learn the Dash first", u"Learn the Leap first",
      u"Buy this move?", u"Price: %price%", u"Money: %money%",
      u"Run", u"Jump", u"Spin", u"Roll", u"Climb", u"Swim", u"Punch", u"Kick", u"Throw", u"Catch", u"Duck", u"Dash",
      u"Slide", u"Glide", u"Dive", u"Push", u"Pull", u"Lift", u"Swing", u"Stomp", u"Block", u"Leap", u"Whirl",
      u"The harbour", u"The mill", u"The forest", u"The castle", u"Buy this post card?",
      u"Slot 1", u"Slot 2", u"Slot 3", u"Slot 4", u"Slot 5", u"Load a game", u"Choose a slot"};
  // The markers %price% and %money% are spelled as in the English table and are not translated.
  // The refusals again match moves 11 and 21, here "Sprint" and "Bond".
  static const char16_t* const kStoryFrench[] = {
      u"Boutique", u"Coups", u"Cartes postales", u"Sauvegarder", u"Statistiques",
      u"Achet\u00E9", u"Indisponible", u"Pas assez d'argent", u"En vente", u"Apprenez d'abord le Sprint",
      u"Apprenez d'abord le Bond", u"Acheter ce coup ?", u"Prix : %price%", u"Argent : %money%",
      u"Course", u"Saut", u"Toupie", u"Roulade", u"Escalade", u"Nage", u"Coup de poing", u"Coup de pied", u"Lancer",
      u"Attraper", u"Esquive", u"Sprint", u"Glissade", u"Vol plan\u00E9", u"Plongeon", u"Pousser", u"Tirer",
      u"Soulever", u"Balancier", u"Pi\u00E9tinement", u"Parade", u"Bond", u"Tourbillon",
      u"Le port", u"Le moulin", u"La for\u00EAt", u"Le ch\u00E2teau", u"Acheter cette carte ?",
      u"Emplacement 1", u"Emplacement 2", u"Emplacement 3", u"Emplacement 4", u"Emplacement 5",
      u"Charger une partie", u"Choisissez un emplacement"};
  for (const char16_t* t : language == 1 ? kStoryFrench : kStoryEnglish) texts.push_back(t);
  texts.push_back(language == 1 ? u"R\u00E9sultat" : u"Result");
  texts.push_back(language == 1 ? u"Total" : u"Total");
  texts.push_back(language == 1 ? u"pts" : u"pts");
  texts.push_back(language == 1 ? u"Nouveau record" : u"New record");
  // Minus comes before plus because kTextLetterDown stands before kTextLetterUp in the enum.
  texts.push_back(u"-");
  texts.push_back(u"+");
  // Five labels for the jump and four for the hammer further down: kTextHammerItem is defined as
  // kTextJumpItem + 5, so a sixth jump label would need that offset changed as well.
  static const char16_t* const kJumpItemsEnglish[] = {u"Level", u"Distance", u"Speed", u"Angle", u"Bounces"};
  static const char16_t* const kJumpItemsFrench[] = {u"Niveau", u"Distance", u"Vitesse", u"Angle", u"Rebonds"};
  for (const char16_t* t : language == 1 ? kJumpItemsFrench : kJumpItemsEnglish) texts.push_back(t);
  static const char16_t* const kHammerItemsEnglish[] = {u"Stage", u"Distance", u"Power", u"Accuracy"};
  static const char16_t* const kHammerItemsFrench[] = {u"\u00C9tape", u"Distance", u"Puissance", u"Pr\u00E9cision"};
  for (const char16_t* t : language == 1 ? kHammerItemsFrench : kHammerItemsEnglish) texts.push_back(t);
  // Two headings, three bonus films and their note, then the need of each film in the same order:
  // the first is open, the second needs 2 birds and the third 5. The two films of the video list
  // and their note close the table.
  static const char16_t* const kFilmsEnglish[] = {
      u"Bonus", u"Videos", u"Making of", u"Sketches", u"Bloopers", u"Free birds to open the films",
      u"Open", u"2 birds", u"5 birds", u"Opening film", u"Loading film", u"Films open as the game goes on"};
  static const char16_t* const kFilmsFrench[] = {
      u"Bonus", u"Vid\u00E9os", u"Coulisses", u"Croquis", u"Rat\u00E9s", u"Lib\u00E9rez des oiseaux pour ouvrir les films",
      u"Ouvert", u"2 oiseaux", u"5 oiseaux", u"Film d'ouverture", u"Film de chargement",
      u"Les films s'ouvrent au fil du jeu"};
  for (const char16_t* t : language == 1 ? kFilmsFrench : kFilmsEnglish) texts.push_back(t);
  texts.push_back(language == 1 ? u"Choisissez votre h\u00E9ros" : u"Choose your hero");
  texts.push_back(language == 1 ? u"Termin\u00E9e" : u"Completed");
  static const char16_t* const kProgressEnglish[] = {u"Series progress", u"Continue", u"Ahead", u"Behind", u"Level"};
  static const char16_t* const kProgressFrench[] = {u"Avancement de la s\u00E9rie", u"Continuer", u"En t\u00EAte",
                                                    u"Derri\u00E8re", u"\u00C0 \u00E9galit\u00E9"};
  for (const char16_t* t : language == 1 ? kProgressFrench : kProgressEnglish) texts.push_back(t);
  // The explanation screen: its heading, each event's explanation, the chariot race's variants.
  static const char16_t* const kExplainEnglish[] = {
      u"The event", u"Run up, then jump inside the zone", u"Run to the line first", u"Pull the rope to your side",
      u"Leap from lily pad to lily pad", u"Stay inside the arena", u"Spin, then throw the hammer",
      u"Run up and throw the javelin", u"Press the keys in time", u"Drive your chariot round the track",
      u"One lap against one rival", u"Two laps against one rival", u"Three laps against two rivals"};
  static const char16_t* const kExplainFrench[] = {
      u"L'\u00E9preuve", u"Prenez votre \u00E9lan et sautez dans la zone", u"Courez le premier jusqu'\u00E0 la ligne",
      u"Tirez la corde de votre c\u00F4t\u00E9", u"Sautez de n\u00E9nuphar en n\u00E9nuphar", u"Restez dans l'ar\u00E8ne",
      u"Tournez, puis lancez le marteau", u"Prenez votre \u00E9lan et lancez le javelot", u"Frappez les touches en mesure",
      u"Menez votre char autour de la piste", u"Un tour contre un rival", u"Deux tours contre un rival",
      u"Trois tours contre deux rivaux"};
  // After the heading, the explanation of event e is at kTextExplain1 + e, in the order of the
  // event names above. The last three are the chariot race's variants, from kTextChariotVariant1,
  // nine entries further on.
  for (const char16_t* t : language == 1 ? kExplainFrench : kExplainEnglish) texts.push_back(t);
  static const char16_t* const kLostEnglish[] = {
      u"First stage lost! Choose the series again to try once more.",
      u"Second stage lost! Choose the series again to try once more.",
      u"Third stage lost! Choose the series again to try once more."};
  static const char16_t* const kLostFrench[] = {
      u"Premi\u00E8re manche perdue ! Choisissez de nouveau la s\u00E9rie pour retenter.",
      u"Deuxi\u00E8me manche perdue ! Choisissez de nouveau la s\u00E9rie pour retenter.",
      u"Troisi\u00E8me manche perdue ! Choisissez de nouveau la s\u00E9rie pour retenter."};
  // One text for each stage, first to third, so the text for a lost stage s, counted from 0, is
  // kTextLostStage1 + s.
  for (const char16_t* t : language == 1 ? kLostFrench : kLostEnglish) texts.push_back(t);
  texts.push_back(language == 1 ? u"Achat fait : sauvegardez votre partie pour le garder."
                                : u"Purchase made: save your game to keep it.");
  texts.push_back(language == 1 ? u"Passer la vid\u00E9o ?" : u"Skip the video?");
  return texts;
}

}  // namespace sample
