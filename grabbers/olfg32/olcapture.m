% OLCAPTURE  Acquire single frames from an OLFG32 frame-grabber board.
%
%   [STATUS, ISOPEN] = OLCAPTURE('open') opens a board. With one board installed it is
%   opened at once; with several, the boards are listed as "number: alias text" and you
%   are asked to type the number of the one to open. The question repeats until the
%   answer is one whole number from the list (true counts as 1); a typo that cannot be
%   evaluated asks again too. After 10 failed questions in a row (no console to answer
%   them) "open" gives up and changes nothing. Ctrl-C at the question cancels "open" and
%   changes nothing. The board's settings are read and one frame buffer is reserved. A
%   board that is still open is closed once the new one has been chosen, just before it
%   is opened.
%
%   [STATUS, ISOPEN] = OLCAPTURE('print') prints the open board's settings: its name,
%   the number of video sources and the current one, the frame types it offers and the
%   one set, the pixel depth in bytes and the frame size.
%
%   [STATUS, ISOPEN, IMAGE, REGION] = OLCAPTURE('grab') acquires one frame and returns
%   it whole as a uint8 array of size DEPTH-by-WIDTH-by-HEIGHT (the bytes of one pixel
%   along the first dimension, the columns along the second, the rows along the third),
%   so that squeeze(IMAGE)' shows a one-byte image upright.
%
%   [...] = OLCAPTURE('grab', [COLUMN ROW WIDTH-1 HEIGHT-1]) returns only that rectangle:
%   COLUMN and ROW (1-based) are rounded to the nearest pixel, the rectangle is cut at the
%   frame's edges, and REGION gives the rectangle actually copied in the same form. A
%   rectangle left without a pixel is refused.
%
%   [STATUS, ISOPEN] = OLCAPTURE('close') releases the frame buffer and the board.
%
%   STATUS is 1 when the command was carried out (0 when the command is not text);
%   ISOPEN is 1 while a board is open. A failure of the board's library ends the call
%   with an error showing the library's description of the failure; what the command
%   had done before it stays (after a failed 'open' the board may be open: 'close'
%   releases it). 'grab' before any 'open', or after 'close', fails with the library's
%   text and the advice to open a board first.
%
%   A refused call changes nothing: a region that is not [COLUMN ROW WIDTH-1 HEIGHT-1]
%   or holds no pixel, an 'open' whose question got no answer, and any olcapture call
%   made while another is still running (typed at the board question, for example)
%   leave the board, its frame buffer and its settings as they were.
%
%   olcapture sets no wait limit of its own: 'grab' waits until the board's library has
%   acquired the frame, or until the library reports that it could not (for example, no
%   video signal), and shows the library's text then.
%
%   Error identifiers (ERR.identifier after try ... catch ERR), by kind of refusal:
%     mexplugins:olcapture:badInput      a region not of four finite doubles, or without a pixel
%     mexplugins:olcapture:libraryError  "DT SPECIAL error occurred": the board library's own text
%     mexplugins:olcapture:notOpen       'grab' with no board open
%     mexplugins:olcapture:noBoard       DT error occurred: -3 (no board installed)
%     mexplugins:olcapture:outOfMemory   DT error occurred: -1001
%     mexplugins:olcapture:busy          another call still waits for the board choice
%
%   Example:
%     olcapture('open');
%     olcapture('print');
%     [~, ~, img, used] = olcapture('grab', [101 51 99 49]);
%     imagesc(squeeze(img)'); colormap(gray); axis image;
%     olcapture('close');
%
%   See also LVCAPTURE.
