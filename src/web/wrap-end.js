return createPloverixEngine;
}
