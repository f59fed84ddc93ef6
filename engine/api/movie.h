// movie.h - movies behind a graphic: what a game calls.
//
// A file that LoadGraphFile cannot read as an image (an Ogg Theora file, or what the
// platform's movie graph plays) opens as a movie: the graphic shows its frames, and the
// movie advances only while its graphic is drawn. It opens held at its first frame;
// FreeGraph closes it. A Theora movie's sound plays beside it and leads its pictures.
//
// Every call is made on the thread that called InitEngine, after it. Each takes the
// movie's graphic handle and fails with -1 for one that no movie feeds.
#pragma once

namespace pusher_engine {
// PlayMovieGraph's play types.
enum MoviePlayType : int {
    kMoviePlayOnce = 1,  // stops (kMovieEnded) at the last frame
    kMoviePlayLoop = 3,  // starts again from the first frame
};

// GetMovieGraphState's states.
enum MovieState : int {
    kMovieHeld = 0,  // opened, or paused
    kMoviePlaying = 1,
    kMovieEnded = 2,  // a movie played once reached its end
};
}  // namespace pusher_engine

int PlayMovieGraph(int graphHandle, int playType);      // a MoviePlayType; plays on from the frame shown (from the start once ended); 0; -1
int PauseMovieGraph(int graphHandle);                   // holds it at the frame shown; 0; -1
int GetMovieGraphState(int graphHandle);                // a MovieState; -1
int TellMovieGraph(int graphHandle);                    // the position in milliseconds; -1
int GetMovieGraphTotalTime(int graphHandle);            // the length in milliseconds; -1
int SeekMovieGraph(int graphHandle, int milliseconds);  // moves to the frame due then (clamped to the movie); a Theora movie with sound only to 0; 0; -1
