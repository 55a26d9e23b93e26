#pragma once
// The sample's second player: in play, player 2's action 0 (Start on pad
// record 1) sets the game manager's two-player flag and player 2's action 5
// (Back on pad record 1) clears it; the hero team then makes hero 1 player 2's
// leader, with hero 2 behind it, and rejoins them when the flag is cleared.
// It runs after the game flow, so the press that joins is not also the second
// player's pause (Start in two-player play); losing pad record 1 ends
// two-player mode too. Sample-only: the game's own menus choose the players.

class CKZqGameManager;

namespace sample_players {

void Step(CKZqGameManager* game);
// The world matrices of the team's other heroes' nodes (hero 0's is the sample rules').
void RefreshHeroNodes(CKZqGameManager* game);

}  // namespace sample_players
